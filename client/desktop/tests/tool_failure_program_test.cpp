// A cluster server's own failures, through the built program and the
// assistant service's session: an answer marked "isError" (as servers on
// the usual MCP libraries report a failed call) and a JSON-RPC error reach
// the service as a tool_error in the server's words, the stored passwords
// it quotes hidden, and neither reads as a failure to mask or to launch.
// A line over what the host reads is answered as a result too large, and
// the read-only call that wrote it is not run again.
#include <gtest/gtest.h>

#include "qel_desktop/bridge/replies.hpp"
#include "secret_forms.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::tool_failure {
namespace {

using Json = nlohmann::json;

// A quote, a backslash and a Cyrillic letter give the secrets JSON forms of
// their own.
const std::string kStoredCluster = "TeCl-Stored-7x\"ж";
const std::string kStoredIb = "TeIb-Stored-7x\\ж";
const std::string kQuoting = "cluster refused: pw=<{qel_secret_values}> secrets={qel_secrets}";

Json rac_script(const fs::path& journal) {
  const Json note_schema = {{"type", "object"},
                            {"properties", {{"note", {{"type", "string"}, {"x-qel-mask", "freetext"}}}}},
                            {"additionalProperties", false}};
  return {{"journal", journal.string()},
          {"extra_tools", Json::array({{{"name", "cluster_note"},
                                        {"description", "a note"},
                                        {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}},
                                        {"outputSchema", note_schema}}})},
          {"tools",
           {{"infobase_list", {{"quote_secrets", true}, {"tool_error", kQuoting}}},
            {"infobase_info", {{"quote_secrets", true}, {"error", {{"code", -32000}, {"message", kQuoting}}}}},
            // The answer line begins with 64 MiB and a byte of "a".
            {"test.connect_cluster", {{"before", Json::array({{{"stdout_run", (64 << 20) + 1}}})},
                                      {"structured", {{"platform_version", "8.3.25.1394"}}}}},
            {"cluster_note", {{"structured", {{"note", "ok"}}}}}}}};
}

class ToolFailureProgramTest : public SessionProgram {
 protected:
  fs::path journal() const { return root_ / "journal.txt"; }

  void open() { open_with_passwords(rac_script(journal()), kStoredCluster, kStoredIb); }

  Json call(const std::string& tool_name, const Json& args) {
    return call_cluster("c-" + tool_name + "-" + std::to_string(++calls_), tool_name, args);
  }

  // How many times the servers were asked to run `tool`.
  std::size_t runs_of(std::string_view tool) const {
    const std::string calls = file_text(journal());
    const std::string needle = "\"name\":\"" + std::string(tool) + "\"";
    std::size_t count = 0;
    for (auto at = calls.find(needle); at != std::string::npos; at = calls.find(needle, at + 1)) ++count;
    return count;
  }

  int calls_ = 0;
};

TEST_F(ToolFailureProgramTest, TheServersFailureReachesTheServiceInItsWordsWithThePasswordsHidden) {
  ASSERT_NO_FATAL_FAILURE(open());
  struct Road {
    const char* name;
    const char* tool;
  };
  const Road roads[] = {{"an answer marked isError", "infobase_list"}, {"a JSON-RPC error", "infobase_info"}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const Json answer = call(road.tool, Json{{"cluster_id", "cl-1"}});
    ASSERT_EQ(answer.value("type", ""), "tool_error") << answer.dump();
    const Json& payload = answer["payload"];
    EXPECT_EQ(payload.value("qel_code", ""), "QEL_E_INTERNAL") << answer.dump();
    const std::string text = payload.value("human_message", "");
    EXPECT_TRUE(text.starts_with("cluster refused: pw=<" + std::string(kHidden))) << text;
    EXPECT_EQ(text.find("failed to launch"), std::string::npos) << text;
    EXPECT_EQ(text.find("маски приватности"), std::string::npos) << text;
    EXPECT_EQ(text.find("не отправлен"), std::string::npos) << text;
    const std::string sent = answer.dump(-1, ' ', false);
    for (const std::string& secret : {kStoredCluster, kStoredIb}) {
      for (const std::string& form : json_forms(secret)) EXPECT_EQ(sent.find(form), std::string::npos) << form;
    }
  }
}

TEST_F(ToolFailureProgramTest, ALineOverTheLimitRunsTheCallOnceAndIsAnsweredAsTooLarge) {
  ASSERT_NO_FATAL_FAILURE(open());
  const Json answer = call("test.connect_cluster", Json::object());
  ASSERT_EQ(answer.value("type", ""), "tool_error") << answer.dump().substr(0, 2000);
  EXPECT_EQ(answer["payload"].value("human_message", ""), bridge::replies::kResultTooLargeText);
  EXPECT_EQ(runs_of("test.connect_cluster"), 1u) << "a read-only call that ran is not sent again";
  // The stream was out of step: the next call meets a fresh process.
  const Json next = call("cluster_note", Json::object());
  ASSERT_EQ(next.value("type", ""), "tool_result") << next.dump();
  EXPECT_EQ(next["payload"]["result"], (Json{{"note", "ok"}}));
  EXPECT_TRUE(wait_for_log("local MCP wrote a line over the limit; process replaced, call not repeated"));
}

}  // namespace
}  // namespace qel_desktop::testing::tool_failure
