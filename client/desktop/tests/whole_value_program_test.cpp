// A known value inside a longer one, through the built program, the
// service's session and a scripted 1c-rac: with 10.0.0.1 learned from a
// server's words and srv-1c the profile's cluster host, the server's
// 10.0.0.12 and srv-1c-12 are values of their own on every road, never the
// known pseudonym with a suffix.
#include <gtest/gtest.h>

#include "session_program.hpp"

namespace qel_desktop::testing::whole_value {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kLonger = "узлы 10.0.0.12 и srv-1c-12 не отвечают";

Json rac_script() {
  const Json freetext = {{"x-qel-mask", "freetext"}};
  const Json host = {{"x-qel-mask", "pii.hostname"}};
  // The one field schema without "x-qel-mask"; only the tool "longer" declares such a field.
  const Json plain = {{"type", "string"}};
  const auto listed = [](std::string_view name, const Json& output) {
    return Json{{"name", name},
                {"description", name},
                {"inputSchema", {{"type", "object"}}},
                {"outputSchema", {{"type", "object"}, {"properties", output}}}};
  };
  // Enough for the two failing tools, whose scripted replies carry no structured result.
  const Json note = {{"note", freetext}};
  return {{"server", "1c-rac"},
          {"extra_tools", Json::array({listed("known", {{"note", freetext}, {"host", host}}),
                                       listed("longer", {{"note", freetext}, {"host", host}, {"plain", plain}}),
                                       listed("longer_failed", note), listed("longer_error", note)})},
          {"tools",
           {{"known", {{"structured", {{"note", "узел 10.0.0.1 отвечает"}, {"host", "srv-1c"}}}}},
            {"longer", {{"structured", {{"note", kLonger}, {"host", "srv-1c-12"}, {"plain", "10.0.0.12"}}}}},
            {"longer_failed", {{"tool_error", kLonger}}},
            {"longer_error", {{"error", {{"code", -32000}, {"message", kLonger}}}}}}}};
}

class WholeValueProgramTest : public SessionProgram {
 protected:
  // Holds fatal assertions, which return from this method alone, so a caller has to wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void open() {
    auto child = start(rac_script());
    ASSERT_TRUE(child);
    ASSERT_NO_FATAL_FAILURE(attach(std::move(*child)));
    join_session([] { return Json{{"server_os", "linux"}, {"cluster_id", "cl-1"}, {"cluster_address", "srv-1c"}}; });
  }

  Json call(std::string_view tool_name) {
    // The counter is raised before use, so ids run "c-1", "c-2" and no two calls of a test share
    // one.
    return call_cluster("c-" + std::to_string(++calls_), std::string(tool_name), Json::object());
  }

  int calls_ = 0;
};

TEST_F(WholeValueProgramTest, ALongerValueIsNeverTheKnownPseudonymWithASuffix) {
  ASSERT_NO_FATAL_FAILURE(open());
  const Json known = call("known");
  ASSERT_EQ(known.value("type", ""), "tool_result") << known.dump();
  const std::string host = known["payload"]["result"].value("host", "");
  const std::string note = known["payload"]["result"].value("note", "");
  ASSERT_TRUE(host.starts_with("host_")) << host;
  const std::size_t at = note.find("ip_");
  ASSERT_NE(at, std::string::npos) << note;
  const std::string ip = note.substr(at, 11);

  struct Road {
    const char* what;
    const char* tool;
    const char* type;
    const char* member;  // of the result; none: the error's text
  };
  const Road roads[] = {{"a success's free text", "longer", "tool_result", "note"},
                        {"a success's host-name field", "longer", "tool_result", "host"},
                        {"a success's field with no masking category", "longer", "tool_result", "plain"},
                        {"an answer marked isError", "longer_failed", "tool_error", nullptr},
                        {"a JSON-RPC error", "longer_error", "tool_error", nullptr}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const Json answer = call(road.tool);
    ASSERT_EQ(answer.value("type", ""), road.type) << answer.dump();
    const std::string text = road.member != nullptr ? answer["payload"]["result"].value(road.member, "")
                                                    : answer["payload"].value("human_message", "");
    // An empty text would pass both searches below without showing anything.
    ASSERT_FALSE(text.empty()) << answer.dump();
    // Neither known value stands in the text, so neither pseudonym may.
    EXPECT_EQ(text.find(ip), std::string::npos) << text;
    EXPECT_EQ(text.find(host), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qel_desktop::testing::whole_value
