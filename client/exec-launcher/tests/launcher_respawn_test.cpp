// A broken transport: the server is evicted, started afresh and the call
// sent once more, unless the call may already have run a destructive tool.
#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "launcher_support.hpp"
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::testing {
namespace {

using local_mcp_launcher::launch_spec::to_string;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using Call = std::expected<ToolCallResult, LaunchError>;
using namespace std::chrono_literals;

constexpr std::string_view broken_warning =
    "local MCP transport broken (likely reused after WS reconnect); respawning and retrying once";

Json tool_entry(std::string name, bool destructive) {
  return {{"name", std::move(name)}, {"x-qel-destructive", {{"destructive", destructive}}}};
}

// A server whose tool `ping` exits before answering (once, when `marker` is
// given), and whose tool `wipe` is destructive and does the same.
Json crashing(const std::optional<std::string>& marker) {
  Json crash = {{"before", {{{"exit", 3}}}}};
  if (marker) crash["once"] = *marker;
  return {{"extra_tools", {tool_entry("ping", false), tool_entry("wipe", true)}},
          {"tools", {{"ping", crash}, {"wipe", crash}}}};
}

TEST(LauncherRespawn, ACrashedServerIsStartedAfreshAndTheCallRepeated) {
  ScopedCapture capture;
  OnceMarker marker;
  Harness h;
  h.fakes->script = crashing(marker.text());
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Json arguments = {{"n", 1}};
    const Json meta = {{"trace", "t1"}};
    const Call call = co_await h.launcher.call_tool(tool_call("1d-er", "ping", arguments, meta));
    EXPECT_TRUE(call) << to_string(call.error());
    const Json echoed = call->result.at("structuredContent");
    EXPECT_EQ(echoed["arguments"], (Json{{"n", 1}}));
    EXPECT_EQ(echoed["meta"], (Json{{"trace", "t1"}}));
    EXPECT_TRUE(co_await h.launcher.is_running("1d-er")) << "the fresh process is cached";
    h.launcher.evict("1d-er");
  });
  EXPECT_EQ(h.starts(), 2u);
  const auto broken = capture->find(Level::Warn, "qel::mcp", broken_warning);
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->field_text("mcp_id"), "1d-er");
  EXPECT_EQ(broken->field_text("tool"), "ping");
  EXPECT_EQ(broken->field_text("error"), "MCP subprocess exited unexpectedly");
}

TEST(LauncherRespawn, ThereIsNoSecondRetry) {
  Harness h;
  h.fakes->script = crashing(std::nullopt);
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Call call = co_await h.launcher.call_tool(tool_call("1d-er", "ping"));
    EXPECT_FALSE(call);
    if (call) co_return;
    EXPECT_EQ(to_string(call.error()), "failed to launch mcp `1d-er`: MCP subprocess exited unexpectedly");
    h.launcher.evict("1d-er");
  });
  EXPECT_EQ(h.starts(), 2u);
}

TEST(LauncherRespawn, ADestructiveToolThatMayHaveRunIsNotRepeated) {
  ScopedCapture capture;
  OnceMarker marker;
  Harness h;
  h.fakes->script = crashing(marker.text());
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Call call = co_await h.launcher.call_tool(tool_call("1d-er", "wipe"));
    EXPECT_FALSE(call);
    if (call) co_return;
    EXPECT_EQ(to_string(call.error()), "failed to launch mcp `1d-er`: MCP subprocess exited unexpectedly");
    EXPECT_EQ(co_await h.launcher.is_running("1d-er"), std::nullopt) << "the broken server was evicted";
  });
  EXPECT_EQ(h.starts(), 1u);
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::mcp", broken_warning));
}

TEST(LauncherRespawn, AServerThatWentAwayBetweenCallsIsReplaced) {
  Harness h;
  // The first server answers `ping` and then exits, as a reused server
  // whose pipes broke while it sat in the cache.
  h.fakes->script = {{"extra_tools", {tool_entry("ping", false)}},
                     {"tools", {{"ping", {{"echo", true}, {"after", {{{"exit", 0}}}}}}}}};
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await h.launcher.call_tool(tool_call("1d-er", "ping")));
    const Json arguments = {{"n", 2}};
    const Call again = co_await h.launcher.call_tool(tool_call("1d-er", "ping", arguments));
    EXPECT_TRUE(again) << to_string(again.error());
    h.launcher.evict("1d-er");
  });
  EXPECT_EQ(h.starts(), 2u);
}

// An answer line past what the host reads came while the call waited: the
// call ran, and is not sent again; the next call meets a fresh process,
// since the old one's output is out of step. A server's JSON-RPC error is
// the call's own failure too, not one of starting the server.
TEST(LauncherRespawn, AnAnswerTooLongToReadIsNotRepeatedAndItsProcessIsReplaced) {
  ScopedCapture capture;
  OnceMarker runs;
  Harness h;
  h.fakes->script = {
      {"extra_tools", {tool_entry("ping", false), tool_entry("huge", false), tool_entry("refused", false)}},
      {"tools",
       {{"ping", {{"echo", true}}},
        {"huge", {{"echo", true},
                  {"before", {{{"append", {{"path", runs.text()}, {"text", "huge"}}}}, {{"stdout_run", (64 << 20) + 1}}}}}},
        {"refused", {{"error", {{"code", -32000}, {"message", "denied"}}}}}}}};
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Call huge = co_await h.launcher.call_tool(tool_call("1d-er", "huge"));
    EXPECT_FALSE(huge);
    if (huge) co_return;
    EXPECT_EQ(to_string(huge.error()), "mcp `1d-er` failed the call: MCP stdout line longer than 64 MiB");
    EXPECT_EQ(co_await h.launcher.is_running("1d-er"), std::nullopt) << "the process was let go";
    const Call refused = co_await h.launcher.call_tool(tool_call("1d-er", "refused"));
    EXPECT_FALSE(refused);
    if (refused) co_return;
    const auto* launch = refused.error().as<LaunchError::Launch>();
    EXPECT_TRUE(launch != nullptr && launch->ran);
    EXPECT_EQ(to_string(refused.error()), "mcp `1d-er` failed the call: JSON-RPC server error: code=-32000, message=denied, data=None");
    const Call next = co_await h.launcher.call_tool(tool_call("1d-er", "ping"));
    EXPECT_TRUE(next) << to_string(next.error());
    h.launcher.evict("1d-er");
  });
  EXPECT_EQ(h.starts(), 2u);
  std::ifstream ran(runs.text());
  std::vector<std::string> lines;
  for (std::string line; std::getline(ran, line);) lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>{"huge"});
  EXPECT_FALSE(capture->contains(Level::Warn, "qel::mcp", broken_warning));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::mcp", "local MCP wrote a line over the limit; process replaced, call not repeated"));
}

// Waits until the cached server's process has ended.
asio::awaitable<void> until_gone(const LocalMcpLauncher& launcher, std::string mcp_id) {
  const auto executor = co_await asio::this_coro::executor;
  while (co_await launcher.is_running(mcp_id)) co_await asio::post(executor, asio::use_awaitable);
}

// A cached server died while idle: a confirmed destructive call was never
// written to it, so it goes to a fresh process and runs there exactly once.
// The run is recorded before the answer: the eviction may end the server
// before anything it does after answering.
TEST(LauncherRespawn, AConfirmedDestructiveCallToADeadIdleServerRunsOnce) {
  ScopedCapture capture;
  OnceMarker dies;
  OnceMarker runs;
  Harness h;
  h.fakes->script = {
      {"extra_tools", {tool_entry("wipe", true)}},
      {"methods", {{"tools/list", {{"builtin", true}, {"once", dies.text()}, {"after", {{{"exit", 0}}}}}}}},
      {"tools", {{"wipe", {{"echo", true}, {"before", {{{"append", {{"path", runs.text()}, {"text", "wipe"}}}}}}}}}}};
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const AdapterResult first = co_await h.launcher.get_or_spawn("1d-er", Json::object());
    EXPECT_TRUE(first);
    co_await until_gone(h.launcher, "1d-er");
    const Json target = {{"target", "t1"}};
    ToolCall call = tool_call("1d-er", "wipe", target);
    call.consent = qel_exec_core::tool_invoke::LocalConsent::from_gate(Json{{"by", "gate"}});
    const Call wiped = co_await h.launcher.call_tool(std::move(call));
    EXPECT_TRUE(wiped) << to_string(wiped.error());
    h.launcher.evict("1d-er");
  });
  EXPECT_EQ(h.starts(), 2u);
  std::ifstream ran(runs.text());
  std::vector<std::string> lines;
  for (std::string line; std::getline(ran, line);) lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>{"wipe"});
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::mcp", broken_warning));
}

// A call given up halfway through writing to a server that does not read
// leaves that server unusable; the next call goes to a fresh one.
TEST(LauncherRespawn, TheCallAfterAnAbandonedWriteSucceedsOnAFreshServer) {
  OnceMarker stops_reading;
  Harness h;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  h.launcher.timer = timer;
  h.fakes->script = {
      {"extra_tools", {tool_entry("ping", false)}},
      {"methods", {{"tools/list", {{"builtin", true}, {"once", stops_reading.text()}, {"after", {{{"hang", true}}}}}}}},
      {"tools", {{"ping", {{"echo", true}}}}}};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    const AdapterResult spawned = co_await h.launcher.get_or_spawn("1d-er", Json::object());
    EXPECT_TRUE(spawned);
    Json large = Json::object();
    large["blob"] = std::string(1 << 20, 'x');
    ToolCall first = tool_call("1d-er", "ping", std::move(large));
    auto timed = start(ex, local_mcp_launcher::call_timed::call_tool_timed(h.launcher, std::move(first), 300ms));
    co_await until([&] { return timer->waiting() == 2; });  // the limit, and the write's own deadline
    timer->advance(300ms);
    co_await until([&] { return timed->has_value(); });
    EXPECT_TRUE(std::holds_alternative<local_mcp_launcher::call_timed::TimedOut>(timed->value().outcome));
    ToolCall second = tool_call("1d-er", "ping", Json{{"n", 2}});
    const Call next = co_await h.launcher.call_tool(std::move(second));
    EXPECT_TRUE(next) << to_string(next.error());
    if (next) {
      EXPECT_EQ(next->result.at("structuredContent").at("arguments"), (Json{{"n", 2}}));
    }
    h.launcher.evict("1d-er");
  });
  EXPECT_EQ(h.starts(), 2u);
}

}  // namespace
}  // namespace qel_exec_launcher::testing
