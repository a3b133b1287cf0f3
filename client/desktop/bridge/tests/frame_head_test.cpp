/*
 * Compares the head that read_frame_head takes from a frame's text with what the same text gives
 * once parsed: its weight, type, call id, trace and session. The weight must equal argument_bytes
 * of the parsed value, so a limit set on one holds for the other. The last test fixes that weight
 * itself, a constant per JSON node plus the bytes of names and strings.
 */
#include "qel_desktop/bridge/frame_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_desktop/bridge/classify.hpp"

namespace {

using namespace qel_desktop::bridge;

constexpr std::string_view kTrace = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view kEnvelopeSession = "10000000-0000-4000-8000-000000000002";
constexpr std::string_view kPayloadSession = "10000000-0000-4000-8000-000000000003";

// The envelope carries its own session id, different from the one a payload may hold, so a test
// can tell which of the two was read.
std::string frame(std::string_view type, const Json& payload) {
  return Json{{"msg_id", "10000000-0000-4000-8000-000000000009"},
              {"type", type},
              {"session_id", kEnvelopeSession},
              {"trace_id", kTrace},
              {"in_reply_to", nullptr},
              {"ts", "2024-01-01T00:00:00Z"},
              {"payload", payload}}
      .dump();
}

TEST(FrameHead, WeighsTheFrameAsItsDecodedValueWeighs) {
  struct Case {
    std::string type;
    Json payload;
  };
  // The payloads mix empty containers, empty strings, nulls, nesting and a bare string, where a
  // count made from text could drift from one made on the tree.
  const std::vector<Case> cases = {
      {"tool_call", Json{{"tool_call_id", "c1"}, {"mcp_id", "1c-rac"}, {"tool_name", "t"}, {"args", {{"q", "x"}}}}},
      {"tool_call",
       Json{{"tool_call_id", "c2"}, {"args", {{"pad", Json::array({Json::array(), Json::object(), "", 0, nullptr})}}}}},
      {"tool_call",
       Json{{"tool_call_id", "c3"}, {"session_id", kPayloadSession}, {"args", {{"deep", {{"a", {{"b", {1, 2.5}}}}}}}}}},
      {"assistant_message", Json{{"text", "x"}, {"result", Json::array({Json::array(), Json::array()})}}},
      {"billing_status", "a text"},
  };
  for (const Case& c : cases) {
    const std::string text = frame(c.type, c.payload);
    const auto head = read_frame_head(text);
    // The checks below dereference the head, so a missing one has to end the test here.
    ASSERT_TRUE(head.has_value()) << text;
    EXPECT_EQ(head->frame_bytes, argument_bytes(Json::parse(text))) << text;
    EXPECT_EQ(head->type, c.type);
    // A payload that is a plain string has no members to ask for, and the head then gives an empty
    // call id.
    EXPECT_EQ(head->tool_call_id, c.payload.is_object() ? c.payload.value("tool_call_id", "") : "");
    EXPECT_EQ(head->trace_id->to_string(), kTrace);
    // A session id in the payload wins over the envelope's, which is the fallback.
    EXPECT_EQ(head->session_id->to_string(),
              c.payload.is_object() && c.payload.contains("session_id") ? kPayloadSession : kEnvelopeSession);
  }
}

TEST(FrameHead, OnlyWellFormedJsonHasOne) {
  // Dropping ten characters takes the opening brace away, so the rest is not JSON.
  EXPECT_FALSE(read_frame_head(frame("tool_call", Json::object()).substr(10)).has_value());
  EXPECT_FALSE(read_frame_head("[1,2").has_value());
  // An array is well-formed JSON, so it has a head, but with an empty type.
  EXPECT_EQ(read_frame_head("[1,2]")->type, "");
}

TEST(FrameHead, TheLastTypeGivenIsTheOneTheDecoderKeeps) {
  const std::string payload = R"({"tool_call_id":"c1","args":{}})";
  struct Case {
    std::string text;
    std::string type;
  };
  // The frames are written as text because a Json object cannot hold the name "type" twice. The
  // second "type" comes after the payload, so a reader that stops at the first would answer
  // wrongly.
  const std::vector<Case> cases = {
      {R"({"type":"assistant_message","payload":)" + payload + R"(,"type":"tool_call"})", "tool_call"},
      {R"({"type":"tool_call","payload":)" + payload + R"(,"type":"assistant_message"})", "assistant_message"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_frame_head(c.text)->type, c.type) << c.text;
}

TEST(ArgumentBytes, NoShapeOfJsonWeighsNothing) {
  struct Case {
    Json value;
    std::size_t bytes;
  };
  // The object {"ab": "xyz"} is two nodes, itself and its string, plus 2 + 3 bytes of text.
  // Numbers, booleans and null weigh one node with no text, so four of them in an array make five
  // nodes.
  const std::vector<Case> cases = {
      {Json::array(), kNodeBytes},
      {Json::object(), kNodeBytes},
      {"", kNodeBytes},
      {Json::array({Json::array(), Json::array()}), 3 * kNodeBytes},
      {Json{{"ab", "xyz"}}, 2 * kNodeBytes + 5},
      {Json::array({0, nullptr, true, 1.5}), 5 * kNodeBytes},
  };
  for (const Case& c : cases) EXPECT_EQ(argument_bytes(c.value), c.bytes) << c.value.dump();
}

}  // namespace
