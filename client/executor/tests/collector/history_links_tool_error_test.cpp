// The history jobs' links to the technological-log and event-log servers,
// through the real launcher and the fake MCP server: an answer the server
// marks "isError" is a failed call in the tool's words, never content.
#include <gtest/gtest.h>

#include <variant>

#include "async_fixture.hpp"
#include "qel_exec_history/eventlog_history/local_launcher.hpp"
#include "qel_exec_history/ops_history/launcher_link.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/testing/no_secrets.hpp"

namespace qel_executor::collector {
namespace {

namespace asio = boost::asio;
namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Every tool of every server fails so.
Json failing(const char* tool) {
  // Builds the fake server's script. The tool is named twice: under "extra_tools" with a bare
  // object schema, so that the server offers it, and under "tools" with the error text its call
  // answers with.
  return {{"extra_tools", Json::array({{{"name", tool}, {"inputSchema", {{"type", "object"}}}}})},
          {"tools", {{tool, {{"tool_error", "the log folder is unreadable"}}}}}};
}

// Both links go through one launcher, and each must turn the marked answer into its own failure
// type. The expected text is the tool's name, a colon and the server's words.
TEST(HistoryLinks, AnAnswerMarkedAsAnErrorIsAFailedCall) {
  asio::io_context io;
  launcher_ns::LocalMcpLauncher launcher = launcher_ns::new_launcher(
      std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(), std::make_shared<qel_keyring::testing::NoSecrets>());
  // Swaps in the fake program and its script, then hands the plan to the real launch(), so
  // starting the process and talking to it are tested as they run in earnest. The plan is taken by
  // value, so these edits touch this one launch.
  launcher.spawner = [](launcher_ns::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
    // The launcher calls this for either server, and the entry's id picks the tool to script:
    // "1c-techlog" gets its aggregate, the other id gets the timeline.
    const char* tool = plan.entry.id == "1c-techlog" ? "aggregate_by_operation" : "timeline";
    plan.entry.program = qel_fakes::mcp_server::program_path();
    plan.env.push_back(qel_fakes::mcp_server::script_env(failing(tool)));
    return launcher_ns::launch(std::move(plan), std::move(timer));
  };
  // The paths need not exist, because the fake program runs in place of the servers that would
  // open them.
  const Json profile = {{"index_db_path", "/nonexistent/qel/techlog.duckdb"}, {"eventlog_path", "/nonexistent/qel/1Cv8Log"}};

  const qel_exec_history::ops_history::LauncherLink techlog(launcher);
  const auto ops = testing::run_task(io, techlog.call_tool("aggregate_by_operation", Json::object(), profile, 30s));
  // This link keeps its variant in the outcome field, and the failure has a code beside the text.
  // The event-log link below returns the variant itself. A null pointer here means that the error
  // was passed on as an ordinary answer.
  const auto* ops_failure = std::get_if<qel_exec_history::ops_history::CallFailure>(&ops.outcome);
  ASSERT_NE(ops_failure, nullptr) << "the answer was taken for content";
  EXPECT_EQ(ops_failure->text, "aggregate_by_operation: the log folder is unreadable");
  EXPECT_EQ(ops_failure->code, "tool_error");

  const qel_exec_history::eventlog_history::LocalServerLauncher eventlog(launcher);
  const auto timeline = testing::run_task(io, eventlog.call_tool("timeline", Json::object(), profile, 30s));
  const auto* timeline_failure = std::get_if<qel_exec_history::eventlog_history::LaunchFailure>(&timeline);
  ASSERT_NE(timeline_failure, nullptr) << "the answer was taken for content";
  EXPECT_EQ(timeline_failure->text, "timeline: the log folder is unreadable");

  // One server was launched per id. Both are evicted while the io_context they were used with
  // still exists.
  launcher.evict("1c-techlog");
  launcher.evict("1c-eventlog");
}

}  // namespace
}  // namespace qel_executor::collector
