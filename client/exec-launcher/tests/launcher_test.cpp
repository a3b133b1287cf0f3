// Launching, reusing, evicting and calling local servers, against the fake.
#include <gtest/gtest.h>

#include "launcher_support.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::testing {
namespace {

using namespace std::chrono_literals;
using local_mcp_launcher::launch_spec::to_string;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using Call = std::expected<ToolCallResult, LaunchError>;

Json parsed(const std::string& line) { return Json::parse(line); }

// Follows one call through the whole start: the fake server must read `initialize`,
// `notifications/initialized`, `tools/list` and then the tool call, in that order. The password
// takes the path alias, store, `_meta.qel_secrets`, and must not turn up in the log on the way.
TEST(Launcher, StartsTheServerWithItsSettingsAndSecrets) {
  ScopedCapture capture;
  Harness h;
  // The journal is read from disk because the password is expected here in plain text, which a
  // reply passing through the launcher would not show.
  const Journal journal;
  h.fakes->script = {{"journal", journal.path()}};
  h.store->put("com.qel.default.rac::cluster", "pw-cluster");
  const Json profile = {{"cluster_address", "srv1c:1541"}, {"cluster_password_alias", "com.qel.default.rac::cluster"}};
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Json arguments = {{"cluster_id", "c1"}};
    const Call call = co_await h.launcher.call_tool(tool_call("1c-rac", "infobase_list", arguments, {}, profile));
    EXPECT_TRUE(call) << to_string(call.error());
    EXPECT_EQ(call->result.at("structuredContent").at("infobases").size(), 1u);
    EXPECT_TRUE(call->output_schema.has_value());
    const auto lines = journal.lines();
    // A short journal does not end the body here; the at() calls below then throw instead of
    // reading past the end, and run_task rethrows that into the test.
    EXPECT_GE(lines.size(), 4u);
    const Json init = parsed(lines.at(0));
    EXPECT_EQ(init["method"], "initialize");
    // The profile's single `srv1c:1541` reaches the server as two settings, the host as text and
    // the port as the number 1541.
    EXPECT_EQ(init["params"]["_meta"]["qel_config"]["cluster_host"], "srv1c");
    EXPECT_EQ(init["params"]["_meta"]["qel_config"]["cluster_port"], 1541);
    EXPECT_EQ(init["params"]["_meta"]["qel_secrets"], (Json{{"cluster_password", "pw-cluster"}}));
    EXPECT_EQ(parsed(lines.at(1))["method"], "notifications/initialized");
    EXPECT_EQ(parsed(lines.at(2))["method"], "tools/list");
    EXPECT_EQ(parsed(lines.at(3))["params"]["name"], "infobase_list");
    // run_task returns once its io_context has no work left, so the server is dropped here, inside
    // the body, while its tasks can still run.
    h.launcher.evict("1c-rac");
  });
  EXPECT_EQ(h.starts(), 1u);
  const auto launched = capture->find(Level::Info, "qel::mcp", "local MCP launched and initialized");
  ASSERT_TRUE(launched.has_value());
  EXPECT_EQ(launched->field_text("mcp_id"), "1c-rac");
  EXPECT_EQ(launched->field_text("program"), qel_fakes::mcp_server::program_path().string());
  const auto map = capture->find(Level::Info, "qel::mcp", "fetched tools/list, built destructive map");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->field_text("tools"), "3");
  EXPECT_EQ(map->field_text("destructive"), "0");
  // Looks through each field of each captured event, not just the launch messages, so a new log
  // line that prints the secret fails here as well.
  for (const auto& event : capture->events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(event.field_text(field.name)->find("pw-cluster"), std::string::npos) << event.message;
    }
  }
}

// Tells reuse from a new start by two signs: the count of starts, which stays at 1 over two calls
// and becomes 2 after the eviction, and the process id, which must change.
TEST(Launcher, ReusesTheServerUntilItIsEvicted) {
  ScopedCapture capture;
  Harness h;
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    EXPECT_EQ(co_await h.launcher.is_running("1c-metadata"), std::nullopt);
    const Json profile = {{"dump_root", "D:\\dump"}};
    EXPECT_TRUE(
        co_await h.launcher.call_tool(tool_call("1c-metadata", "metadata.dump_info", Json::object(), {}, profile)));
    EXPECT_TRUE(
        co_await h.launcher.call_tool(tool_call("1c-metadata", "metadata.dump_info", Json::object(), {}, profile)));
    const auto pid = co_await h.launcher.is_running("1c-metadata");
    EXPECT_TRUE(pid.has_value());
    EXPECT_EQ(h.starts(), 1u);

    h.launcher.evict("1c-metadata");
    // Eviction takes effect at once for callers: the very next query finds no process, with no
    // wait in between.
    EXPECT_EQ(co_await h.launcher.is_running("1c-metadata"), std::nullopt);
    EXPECT_TRUE(
        co_await h.launcher.call_tool(tool_call("1c-metadata", "metadata.dump_info", Json::object(), {}, profile)));
    EXPECT_EQ(h.starts(), 2u);
    EXPECT_NE(co_await h.launcher.is_running("1c-metadata"), pid);
    h.launcher.evict("1c-metadata");
  });
  const auto evictions = capture->with_target("qel::mcp");
  // The two messages come from the two evictions inside the body, each of which had a cached
  // server to drop.
  EXPECT_EQ(std::ranges::count_if(
                evictions,
                [](const auto& e) { return e.message == "local MCP evicted; the next call spawns a fresh process"; }),
            2);
  // Emptied first so that the check sees just the third eviction, which finds no entry and must
  // stay silent.
  capture->clear();
  h.launcher.evict("1c-metadata");
  EXPECT_TRUE(capture->events().empty()) << "nothing was cached";
}

// Covers two refusals that come before the spawner is reached: a known server whose profile lacks
// its settings, and an id that the registry does not know. The zero starts at the end prove that
// no process was created for either.
TEST(Launcher, RefusedLaunchesLeaveNothingBehind) {
  Harness h;
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Call refused = co_await h.launcher.call_tool(tool_call("1c-metadata", "metadata.dump_info"));
    EXPECT_TRUE(refused.error().is<LaunchError::NotConfigured>());
    const auto fresh = h.launcher.clone_with_fresh_cache();
    const Call unknown = co_await fresh.call_tool(tool_call("1c-foo", "x"));
    EXPECT_EQ(to_string(unknown.error()), "mcp `1c-foo` is not in the known registry");
  });
  EXPECT_EQ(h.starts(), 0u);
}

// Compares the plans of a background copy and of the plain launcher for the same tool. The copy's
// plan must carry the environment mark, the shared job and the longer timeout, and the plain one
// must have none of them, so setting the copy's fields may not leak back into the launcher it was
// cloned from.
TEST(Launcher, BackgroundWorkIsMarked) {
  Harness h;
  auto background = h.launcher.clone_with_fresh_cache();
  background.background = true;
  background.call_timeout_override = 600s;
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Json arguments = {{"cluster_id", "c"}};
    // The order of these two calls fixes the indexes used below: plans[0] is the background start
    // and plans[1] the plain one.
    EXPECT_TRUE(co_await background.call_tool(tool_call("1c-rac", "infobase_list", arguments)));
    EXPECT_TRUE(co_await h.launcher.call_tool(tool_call("1c-rac", "infobase_list", arguments)));
    background.evict("1c-rac");
    h.launcher.evict("1c-rac");
  });
  ASSERT_EQ(h.starts(), 2u) << "a fresh-cache copy keeps its own process";
  const auto& marked = h.fakes->plans[0];
  // An exact comparison works because the fake spawner records the plan before it appends its own
  // script variable to the environment.
  EXPECT_EQ(marked.env, (std::vector<std::pair<std::string, std::string>>{{"QEL_MCP_WORKLOAD", "background"}}));
  EXPECT_EQ(marked.background_job, h.launcher.background_job);
  // The override replaces the timeout in the plan's entry: 600s here, against the 30s that the
  // plain start keeps.
  EXPECT_EQ(marked.entry.call_timeout, 600s);
  const auto& plain = h.fakes->plans[1];
  EXPECT_TRUE(plain.env.empty());
  EXPECT_EQ(plain.background_job, nullptr);
  EXPECT_EQ(plain.entry.call_timeout, 30s);
}

// A server whose package is missing, started again and again by the
// launcher and its copies, is warned about once in the launcher's life.
TEST(Launcher, AMissingPackageIsWarnedAboutOncePerLauncher) {
  ScopedCapture capture;
  Harness h;
  // The fake writes the Python import error to stderr and exits with code 1 as it starts, so the
  // handshake gets no answer and the cause has to be read from stderr.
  h.fakes->script = {{"on_start", {{{"stderr", "ModuleNotFoundError: No module named 'qel_mcp_1c_os'"}}, {{"exit", 1}}}}};
  const auto background = h.launcher.background_copy(60s);
  // Two starts through the launcher itself and one through its copy, so both a repeat and a shared
  // record are put to the test.
  const std::vector<const LocalMcpLauncher*> launchers = {&h.launcher, &h.launcher, &background};
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    for (const LocalMcpLauncher* launcher : launchers) {
      const AdapterResult started = co_await launcher->get_or_spawn("1d-er", Json::object());
      // The `!started` part comes first because error() may be read only when the start has
      // failed.
      EXPECT_TRUE(!started && local_mcp_launcher::launch_spec::is_package_missing(started.error()));
    }
  });
  // Three starts show that a failed one is not cached: the quieter log levels below come from
  // remembering the warning, not from skipping the launch.
  EXPECT_EQ(h.starts(), 3u);
  std::vector<Level> levels;
  for (const auto& event : capture->with_target("qel::mcp")) {
    if (event.message == "MCP subprocess died while importing: package is not installed") levels.push_back(event.level);
  }
  // The first failure is logged at Warn and the second at Debug. The third is at Debug too
  // although it comes from the copy, so the copy must share the record of what was already
  // reported.
  EXPECT_EQ(levels, (std::vector<Level>{Level::Warn, Level::Debug, Level::Debug}));
}

// A scope ties a launcher to one infobase: it adds `@ib1` to the cache key and picks that
// infobase's own database and password. The scoped and the plain launcher therefore run separate
// processes for one server id, while both are entered in the same registry.
TEST(Launcher, ScopesKeepTheirOwnProcesses) {
  Harness h;
  h.store->put("com.qel.default.db::a", "pw-a");
  h.store->put("com.qel.default.db::common", "pw-common");
  const Json profile =
      Json::parse(R"({"db_host":"pg01","dbms_kind":"pg","db_password_alias":"com.qel.default.db::common",
    "infobases":[{"id":"IB1","db_name":"a","db_user_alias":"u","db_password_alias":"com.qel.default.db::a"}]})");
  // The scope is written `ib1` and the profile's id `IB1`; the plan built below still takes
  // database `a`, so the match ignores case.
  const auto scoped = h.launcher.with_scope("ib1");
  EXPECT_EQ(scoped.cache_key("1c-db-pg"), "1c-db-pg@ib1");
  EXPECT_EQ(h.launcher.cache_key("1c-db-pg"), "1c-db-pg");
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await scoped.call_tool(tool_call("1c-db-pg", "test.connect_db", Json::object(), {}, profile)));
    EXPECT_TRUE(co_await h.launcher.call_tool(tool_call("1c-db-pg", "test.connect_db", Json::object(), {}, profile)));
    EXPECT_EQ(h.starts(), 2u);
    // Asked through the plain launcher's registry, yet it knows the scoped entry, and each key
    // lists just the alias its own process was started with.
    EXPECT_EQ(h.launcher.registry->secret_aliases("1c-db-pg@ib1"), std::vector<std::string>{"com.qel.default.db::a"});
    EXPECT_EQ(h.launcher.registry->secret_aliases("1c-db-pg"), std::vector<std::string>{"com.qel.default.db::common"});
    scoped.evict("1c-db-pg");
    EXPECT_TRUE(co_await h.launcher.is_running("1c-db-pg")) << "the unscoped process stays";
    // Returns 1 because the scoped entry went with the eviction above and the plain one is what
    // remains.
    EXPECT_EQ(h.launcher.registry->remove_server_all_scopes("1c-db-pg"), 1u);
  });
  EXPECT_EQ(h.fakes->plans[0].secrets, (Json{{"password", "pw-a"}}));
  EXPECT_EQ(h.fakes->plans[0].config["database"], "a");
}

// The alias `t.rac::missing` has no value in the store. The launch still succeeds and the server
// gets `cluster_password` alone, but the registry must list both aliases, so it records what the
// profile named and not what was found.
TEST(Launcher, RecordsEverySecretAliasAServerWasStartedWith) {
  Harness h;
  h.store->put("t.rac::cluster", "pw-c");
  const Json profile = {{"cluster_address", "srv1c:1541"}, {"cluster_password_alias", "t.rac::cluster"},
                        {"infobase_password_alias", "t.rac::missing"}};
  const Json arguments = {{"cluster_id", "c1"}};
  const std::vector<std::string> aliases = {"t.rac::cluster", "t.rac::missing"};
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Call call = co_await h.launcher.call_tool(tool_call("1c-rac", "infobase_list", arguments, {}, profile));
    EXPECT_TRUE(call) << to_string(call.error());
    EXPECT_EQ(h.launcher.registry->secret_aliases("1c-rac"), aliases);
    h.launcher.evict("1c-rac");
  });
  ASSERT_EQ(h.fakes->plans.size(), 1u);
  EXPECT_EQ(h.fakes->plans[0].secrets, (Json{{"cluster_password", "pw-c"}}));
}

// A `limit` of 0 breaks the tool's schema, so the launcher itself answers with QEL_E_INVALID_ARGS.
// What the server has read is fetched afterwards to show that no `tools/call` was sent to it.
TEST(Launcher, ArgumentsTheSchemaRefusesNeverReachTheServer) {
  Harness h;
  h.fakes->script = {{"server", "generic"}};
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Json arguments = {{"limit", 0}};
    const Call refused = co_await h.launcher.call_tool(tool_call("1c-techlog", "search_events", arguments));
    EXPECT_FALSE(refused);
    if (refused) co_return;
    EXPECT_EQ(local_mcp_launcher::launch_spec::launch_error_code(refused.error()), "QEL_E_INVALID_ARGS");
    const auto lines = co_await received(h.launcher, "1c-techlog");
    for (const auto& line : lines) EXPECT_NE(parsed(line)["method"], "tools/call");
    h.launcher.evict("1c-techlog");
  });
}

// A server that answers with an error, or does not answer in time, is still a working connection.
// Neither case may trigger the respawn and retry meant for a broken transport, so all the requests
// here must share one start.
TEST(Launcher, ServerErrorsAndTimeoutsAreNotRetried) {
  ScopedCapture capture;
  Harness h;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  // Set before the first call because the spawner receives the timer at launch. Time then moves
  // only through advance(), so the 30s timeout takes no real waiting.
  h.launcher.timer = timer;
  // Adds two tools to the fake: `slow` gives no reply at all, and `failing` replies with an error
  // whose `data` holds a `qel_code`.
  h.fakes->script = {
      {"extra_tools", {{{"name", "slow"}}, {{"name", "failing"}}}},
      {"tools",
       {{"slow", {{"silent", true}}},
        {"failing",
         {{"error", {{"code", -32000}, {"message", "boom"}, {"data", {{"qel_code", "QEL_E_INTERNAL"}}}}}}}}}};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    const Call failing = co_await h.launcher.call_tool(tool_call("1c-rac", "failing"));
    EXPECT_FALSE(failing);
    if (failing) co_return;
    // The code comes from `data.qel_code` in the reply, not from the numeric -32000.
    EXPECT_EQ(local_mcp_launcher::launch_spec::launch_error_code(failing.error()), "QEL_E_INTERNAL");
    // Started beside the body instead of awaited, because the body has to go on and move the
    // clock; awaiting it here would wait for a timeout that nobody triggers.
    auto slow = start(ex, h.launcher.call_tool(tool_call("1c-rac", "slow")));
    // Advancing is right only once the request has set its timer. Moved earlier, the 30s would
    // pass before the wait began and the call would not expire.
    co_await until([&] { return timer->waiting() == 1; });
    timer->advance(30s);
    // The timeout still has to travel through the task, so the result is awaited before
    // slow->value() reads it.
    co_await until([&] { return slow->has_value(); });
    EXPECT_EQ(to_string(slow->value().error()), "failed to launch mcp `1c-rac`: MCP request timed out after 30s");
    EXPECT_EQ(local_mcp_launcher::launch_spec::launch_error_code(slow->value().error()), "timeout");
    EXPECT_TRUE(co_await h.launcher.is_running("1c-rac")) << "the server stays cached";
    // An unknown method is refused by the server itself with -32601, which also shows that it
    // still answers after the timeout.
    const auto unknown = co_await h.launcher.request("1c-rac", "qel/unknown", Json::object(), Json::object());
    EXPECT_EQ(to_string(unknown.error()),
              "failed to launch mcp `1c-rac`: JSON-RPC server error: code=-32601, message=Method not found, data=None");
    h.launcher.evict("1c-rac");
  });
  EXPECT_EQ(h.starts(), 1u);
  EXPECT_FALSE(
      capture->contains(Level::Warn, "qel::mcp",
                        "local MCP transport broken (likely reused after WS reconnect); respawning and retrying once"));
}

// An adapter registered in the process sits under its plain id in one launcher's cache. No process
// stands behind it, so it has no pid and no plan to start from, and a launcher that looks under
// another key or in another cache cannot fall back to launching it.
TEST(Launcher, AnInProcessServerIsFoundUnderItsBareIdOnly) {
  class InProcess final : public McpAdapter {
   public:
    // The two call methods return different values, 1 here and 2 with meta, so the result shows
    // which one the launcher chose. The call below passes no meta and must get 1.
    asio::awaitable<std::expected<Json, McpError>> call_tool(std::string, Json) override { co_return Json{{"ok", 1}}; }
    asio::awaitable<std::expected<Json, McpError>> call_tool_with_meta(std::string, Json, Json) override {
      co_return Json{{"ok", 2}};
    }
    asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for(std::string) override {
      co_return std::nullopt;
    }
  };
  Harness h;
  register_in_process(h.launcher, "qel-metrics", std::make_shared<InProcess>());
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    const Call call = co_await h.launcher.call_tool(tool_call("qel-metrics", "digest"));
    EXPECT_EQ(call->result, (Json{{"ok", 1}}));
    EXPECT_EQ(call->output_schema, std::nullopt);
    EXPECT_EQ(co_await h.launcher.is_running("qel-metrics"), std::nullopt);
    // The adapter overrides no method for raw requests, so `qel/health` must come back as an error
    // value and not as an exception or a hang.
    const auto raw = co_await h.launcher.request("qel-metrics", "qel/health", Json::object(), Json::object());
    EXPECT_EQ(to_string(raw.error()),
              "failed to launch mcp `qel-metrics`: invalid MCP response: qel/health: метод не поддержан этим "
              "переходником");
    // With the scope the key is `qel-metrics@ib`, under which nothing is registered, and the id is
    // not in the catalogue either, hence UnknownMcp.
    const auto scoped_launcher = h.launcher.with_scope("ib");
    const Call scoped = co_await scoped_launcher.call_tool(tool_call("qel-metrics", "digest"));
    EXPECT_TRUE(scoped.error().is<LaunchError::UnknownMcp>());
    // The fresh cache starts without the registered adapter, so the same plain id is unknown to
    // this copy.
    const auto fresh_launcher = h.launcher.clone_with_fresh_cache();
    const Call fresh = co_await fresh_launcher.call_tool(tool_call("qel-metrics", "digest"));
    EXPECT_TRUE(fresh.error().is<LaunchError::UnknownMcp>());
  });
}

}  // namespace
}  // namespace qel_exec_launcher::testing
