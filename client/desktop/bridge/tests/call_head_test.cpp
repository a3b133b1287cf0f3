/*
 * Checks that read_call_head, given the raw text of a frame, reports the same ids and the same
 * weight as the decoded payload would give, and reports nothing for a frame that is no well-formed
 * tool call. The weight is compared with argument_bytes, which a test of its own pins to exact
 * multiples of kNodeBytes. Most frames come from frame(); those that repeat a key are written out
 * as text.
 */
#include "qel_desktop/bridge/call_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_desktop/bridge/classify.hpp"

namespace {

using namespace qel_desktop::bridge;

constexpr std::string_view kTrace = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view kEnvelopeSession = "10000000-0000-4000-8000-000000000002";
// Differs from the envelope's session, so a test can tell which of the two was taken.
constexpr std::string_view kPayloadSession = "10000000-0000-4000-8000-000000000003";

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

TEST(CallHead, WeighsThePayloadAsItsDecodedValueWeighs) {
  const std::vector<Json> payloads = {
      Json{{"tool_call_id", "c1"}, {"mcp_id", "1c-rac"}, {"tool_name", "t"}, {"args", {{"q", "x"}}}},
      Json{{"tool_call_id", "c2"}, {"args", {{"pad", Json::array({Json::array(), Json::object(), "", 0, nullptr})}}}},
      Json{{"tool_call_id", "c3"}, {"session_id", kPayloadSession}, {"args", {{"deep", {{"a", {{"b", {1, 2.5}}}}}}}}},
  };
  for (const Json& payload : payloads) {
    const auto head = read_call_head(frame("tool_call", payload));
    ASSERT_TRUE(head.has_value()) << payload.dump();
    EXPECT_EQ(head->payload_bytes, argument_bytes(payload)) << payload.dump();
    EXPECT_EQ(head->tool_call_id, payload["tool_call_id"]);
    EXPECT_EQ(head->trace_id->to_string(), kTrace);
    EXPECT_EQ(head->session_id->to_string(), payload.contains("session_id") ? kPayloadSession : kEnvelopeSession);
  }
}

TEST(CallHead, OnlyAWellFormedToolCallHasOne) {
  EXPECT_FALSE(read_call_head(frame("assistant_message", Json{{"text", "x"}})).has_value());
  // Cutting ten characters removes the opening brace, so the text no longer parses.
  EXPECT_FALSE(read_call_head(frame("tool_call", Json::object()).substr(10)).has_value());
  EXPECT_FALSE(read_call_head("[1,2]").has_value());
}

TEST(CallHead, TheLastTypeGivenIsTheOneTheDecoderKeeps) {
  const std::string payload = R"({"tool_call_id":"c1","args":{}})";
  struct Case {
    std::string text;
    bool call;
  };
  // Written as text because a Json object cannot hold the same key twice.
  const std::vector<Case> cases = {
      {R"({"type":"assistant_message","payload":)" + payload + R"(,"type":"tool_call"})", true},
      {R"({"type":"tool_call","payload":)" + payload + R"(,"type":"assistant_message"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_call_head(c.text).has_value(), c.call) << c.text;
}

TEST(ArgumentBytes, NoShapeOfJsonWeighsNothing) {
  struct Case {
    Json value;
    std::size_t bytes;
  };
  // Each value costs one node, and keys and strings add their length. {"ab":"xyz"} is an object
  // and a string, 2 nodes, plus 2 and 3 characters; the list of four scalars is 5 nodes.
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
