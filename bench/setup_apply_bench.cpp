// One «Настроить» of the technological log as the window runs it: the setup
// engine's preparation calls, consent, journal row, apply call and check,
// each through the launcher on a fresh process (the fake "1d-er" as python3
// on PATH, the real technological-log server), against the bare spawn,
// initialize and tools/call of the same servers with the same arguments
// (the reference, measured in the same run). The ratio is engine over bare.
// The undo that puts the file back after each apply is not timed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include "commands/setup_change/engine.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_exec_proto/testing/run_to_end.hpp"
#include "qel_executor/setup/emergency.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_platform/process.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace setup_change = qel_executor::commands::setup_change;
namespace confirmation = qel_executor::commands::confirmation;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Consent gate that answers at once with a fixed confirmation time, so the engine's measured time
// holds no wait for a person.
class ConfirmAll final : public confirmation::ConfirmationGate {
 public:
  asio::awaitable<confirmation::GateResult> confirm(confirmation::ConfirmationRequest) override {
    co_return confirmation::Confirmed{"2026-12-27T19:00:00Z"};
  }
};

// Owns a fresh temporary directory for its lifetime: the constructor creates it or throws, the
// destructor deletes the whole tree.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "qel-setup-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so the path can be taken from
    // the pattern only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path = pattern;
  }
  ~Folder() {
    // The error_code overload keeps remove_all from throwing out of the destructor; a failed
    // cleanup is ignored.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// One server process: initialize, one call, end of input.
Json bare_call(const fs::path& program, std::vector<std::string> args, const std::string& tool, const Json& arguments) {
  auto child = qel_platform::process::Child::spawn(
      {.program = program, .args = std::move(args), .stderr_mode = qel_platform::process::Stdio::Null});
  if (!child) throw std::runtime_error("bare spawn failed");
  const auto line = [](const Json& message) { return message.dump() + "\n"; };
  (void)child->write_stdin(line({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                 {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                                             {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}}));
  (void)child->read_stdout_line();
  (void)child->write_stdin(line({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
  (void)child->write_stdin(line({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                                 {"params", {{"name", tool}, {"arguments", arguments}}}}));
  // The first line read was the reply to initialize, and the notification gets no reply under
  // JSON-RPC, so this line is the answer to the tool call with id 2.
  auto answer = child->read_stdout_line();
  // End of input is what tells the server to finish, so it has to come before the wait; waiting
  // first could block on a server still reading.
  child->close_stdin();
  (void)child->wait();
  // Two failures are told apart by the type but handled alike: the read itself failing, and the
  // output ending without a line.
  if (!answer || !*answer) throw std::runtime_error("bare call unanswered: " + tool);
  return Json::parse(**answer);
}

struct Rig {
  Rig() {
    fs::create_directories(tools);
    // The fake takes the name python3 so that a lookup through PATH finds it; the constructor puts
    // this folder in front of the inherited PATH, ahead of a real interpreter.
    fs::create_symlink(qel_fakes::mcp_server::program_path(), tools / "python3");
    fs::create_symlink(QEL_TECHLOG_BINARY, tools / "qel-mcp-1c-techlog");
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (tools.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("QEL_FAKE_MCP_SCRIPT_JSON", Json{{"onec_root", server.string()}}.dump().c_str(), 1);
    auto handle = qel_exec_core::db::open_migrated((folder.path / "qel.db").string());
    if (!handle) throw std::runtime_error(handle.error());
    db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    // The handle is passed as a parameter rather than captured, so the coroutine frame keeps its
    // own copy instead of depending on the lambda object.
    qel_exec_proto::testing::run_to_end(io, [](std::shared_ptr<qel_exec_core::db::SharedDbHandle> db) -> asio::awaitable<int> {
      auto guard = co_await db->lock();
      const Json extra{{"commit_state", "committed"}, {"server_os", "linux"}, {"ssh_host", "10.9.9.9"}, {"ssh_user", "usr1cv8"}};
      (void)qel_exec_core::db::profile::upsert_profile(guard.connection(), *qel_platform::system_clock(),
                                                       {"default", "wss://x", "a::b", extra});
      co_return 0;
    }(db));
    ctx.db = db;
    ctx.gate = std::make_shared<ConfirmAll>();
    // One object without secrets serves both the context and the launcher.
    auto secrets = std::make_shared<qel_keyring::testing::NoSecrets>();
    ctx.secrets = secrets;
    ctx.caller = std::make_shared<setup_change::LauncherToolCaller>(qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(
        std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(), secrets));
  }

  // Apply and undo send the same request with the same identifier; only the branch taken creates
  // its coroutine, which then runs to its end on the rig's io_context.
  setup_change::ChangeAnswer run(bool undo) {
    const auto step = qel_executor::setup::emergency::find_step("techlog").value();
    const setup_change::ChangeRequest request{"techlog", "", "0f8e9a4c-1111-4a2b-9c3d-0123456789ab", std::nullopt,
                                              qel_base::json::Value{{"techlog_dir", log_dir.string()}}};
    return qel_exec_proto::testing::run_to_end(io, undo ? setup_change::run_undo(ctx, step, request)
                                                        : setup_change::apply(ctx, step, request));
  }

  // The same five calls as the apply, each on a process of its own.
  void bare_apply() const {
    const std::vector<std::string> os{"-m", "qel_mcp_1c_os"};
    const fs::path python = tools / "python3";
    bare_call(python, os, "system_metrics", {{"path", log_dir.string()}});
    // The configuration path found here decides where the later call writes, so this answer must
    // come before apply_logcfg.
    const Json paths = bare_call(python, os, "find_1c_paths", Json::object())["result"]["structuredContent"];
    const Json xml = bare_call(tools / "qel-mcp-1c-techlog", {}, "suggest_logcfg",
                               {{"scenario", "performance_calls"}, {"platform_version", "8.3.25.1394"},
                                {"log_location", log_dir.string()}, {"history_hours", 24}})["result"]["structuredContent"];
    // The tool reports the file, while apply_logcfg takes its folder: /x/conf/logcfg.xml gives
    // /x/conf.
    const fs::path conf = fs::path(paths["logcfg_path"].get<std::string>()).parent_path();
    bare_call(python, os, "apply_logcfg",
              {{"conf_dir", conf.string()}, {"content", xml["logcfg_xml"]}, {"qel_user_confirmed", {{"confirmed", true}}}});
    bare_call(python, os, "find_1c_paths", Json::object());
    std::error_code ec;
    // Removes the file just written so that the next engine apply again starts without it; a
    // missing file is no error here.
    fs::remove(conf / "logcfg.xml", ec);
  }

  // Declaration order matters: the three paths below are built from this one in turn, and as the
  // first member the folder is destroyed last, after the context and the database handle have been
  // released.
  Folder folder;
  fs::path tools = folder.path / "tools";
  fs::path server = folder.path / "server";
  fs::path log_dir = server / "techlog";
  asio::io_context io;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  setup_change::SetupChangeContext ctx;
};

// One rig serves all iterations, so its setup stays outside the loop. The benchmark's own time
// covers the engine and the bare calls together, which is why each is also summed by hand and
// reported as a counter.
void BM_TechlogApply(benchmark::State& state) {
  Rig rig;
  double engine_s = 0;
  double bare_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto applied = rig.run(false);
    engine_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (applied.outcome != qel_executor::setup::ChangeOutcome::Applied) {
      // Returning here leaves the counters unset, so a failed run reports an error and no ratio.
      state.SkipWithError(("apply: " + applied.summary).c_str());
      return;
    }
    state.PauseTiming();
    // The undo must precede the bare calls, since both sides write the same configuration file and
    // should start from the same state.
    const auto undone = rig.run(true);
    if (undone.outcome != qel_executor::setup::ChangeOutcome::Reverted) {
      state.SkipWithError(("undo: " + undone.summary).c_str());
      return;
    }
    state.ResumeTiming();
    start = Clock::now();
    rig.bare_apply();
    bare_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  // Mean per iteration in milliseconds: 2 s summed over 20 iterations gives 100.
  state.counters["engine_ms"] = 1e3 * engine_s / n;
  state.counters["bare_ms"] = 1e3 * bare_s / n;
  state.counters["engine_over_bare"] = bare_s > 0 ? engine_s / bare_s : 0;
}
// Wall time is used because much of the work happens in child processes, which this process's CPU
// time would not count.
BENCHMARK(BM_TechlogApply)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
