// The disk guard switching the technological log off over real peers: the
// fake "1d-er" started as the programs start it (python3 on PATH) plays a
// 1C server in a test folder whose logcfg.xml really changes, the real
// technological-log server suggests the file, and the collector thread's own
// code (the threshold watch, the guard link, the store) carries the nearly
// full volume to the guard and its moment and mark back to the store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "qel_platform/testing/built_program.hpp"
#include "commands/disk_guard.hpp"
#include "commands/harness.hpp"
#include "commands/setup_change/engine.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_exec_proto/testing/run_to_end.hpp"
#include "qel_executor/collector/disk_guard/task.hpp"
#include "qel_executor/collector/remote_disk/remote_disk.hpp"
#include "qel_executor/collector/runner/guard_link.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/commands/techlog_switch_off.hpp"
#include "qel_executor/setup/emergency.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace setup_change = commands::setup_change;
namespace dg = collector::disk_guard;
namespace thresholds_watch = qel_exec_history::collector::thresholds_watch;
using Json = nlohmann::json;
using setup::ChangeOutcome;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::string_view kOriginal = "<config xmlns=\"http://v8.1c.ru/v8/tech-log\">\n  <!-- the admin's own -->\n</config>\n";

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An environment entry for the life of a test; the servers inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

fs::path tool_folder(const fs::path& root) {
  const fs::path folder = root / "tools";
  fs::create_directories(folder);
  fs::create_symlink(qel_fakes::mcp_server::program_path(), folder / "python3");
  fs::create_symlink(qel_platform::testing::built_program("QEL_TECHLOG_BINARY"), folder / "qel-mcp-1c-techlog");
  return folder;
}

struct ServerRig {
  qel_platform::testing::TempDir dir{"qel-guard-off-"};
  fs::path server = dir.path() / "server";
  fs::path data = dir.path() / "data";
  fs::path journal = dir.path() / "calls.jsonl";
  fs::path logcfg = server / "opt" / "1cv8" / "x86_64" / "8.3.25.1394" / "conf" / "logcfg.xml";
  ScopedEnv path{"PATH", tool_folder(dir.path()).string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  ScopedEnv script{"QEL_FAKE_MCP_SCRIPT_JSON", Json{{"onec_root", server.string()}, {"journal", journal.string()}}.dump()};

  // The fake's call record: how many times the tool was called.
  int calls_of(std::string_view tool) const {
    int count = 0;
    std::ifstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
      const Json message = Json::parse(line, nullptr, false);
      if (message.is_object() && message.value("method", "") == "tools/call" && message["params"].value("name", "") == tool) {
        ++count;
      }
    }
    return count;
  }
  // The data disk of the fake, as system_metrics reports it from now on.
  void set_free(std::uint64_t bytes) const {
    write_file(server / "disk.json", Json{{"free_bytes", bytes}, {"total_bytes", 100'000 * kMiB}}.dump());
  }
};

std::shared_ptr<qel_exec_core::db::SharedDbHandle> open_db(const fs::path& file) {
  auto handle = qel_exec_core::db::open_migrated(file.string());
  EXPECT_TRUE(handle.has_value()) << (handle ? "" : handle.error());
  return std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
}

class DiskGuardSwitchOff : public ::testing::Test {
 protected:
  DiskGuardSwitchOff() {
    fs::create_directories(rig.data);
    window_db = open_db(rig.data / "qel.db");
    guard_db = open_db(rig.data / "qel.db");
    run([](std::shared_ptr<qel_exec_core::db::SharedDbHandle> db) -> asio::awaitable<int> {
      auto guard = co_await db->lock();
      // A 1C server that is not this machine: the own store is not on its disk.
      const Json extra{{"commit_state", "committed"}, {"server_os", "linux"}, {"ssh_host", "10.9.9.9"}, {"ssh_user", "usr1cv8"}};
      EXPECT_TRUE(qel_exec_core::db::profile::upsert_profile(guard.connection(), *qel_platform::system_clock(),
                                                             {"default", "wss://x", "a::b", extra}));
      co_return 0;
    }(window_db));
    window = std::make_shared<setup_change::SetupChangeContext>();
    window->db = window_db;
    window->gate = std::make_shared<ConfirmAll>();
    window->caller = std::make_shared<setup_change::LauncherToolCaller>(launcher());
    window->secrets = secrets;
    auto store = qel_metrics_store::MetricsStore::open(store_path(), {}, qel_platform::system_clock());
    EXPECT_TRUE(store.has_value());
    window->metrics = std::make_shared<collector::update::SharedStore>(std::move(*store));
  }

  class ConfirmAll final : public confirmation::ConfirmationGate {
   public:
    asio::awaitable<confirmation::GateResult> confirm(confirmation::ConfirmationRequest) override {
      co_return confirmation::Confirmed{"2026-12-27T19:00:00Z"};
    }
  };

  template <class T>
  T run(asio::awaitable<T> task) {
    return qel_exec_proto::testing::run_to_end(io, std::move(task));
  }
  fs::path store_path() const { return rig.data / "metrics.sqlite"; }
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher() const {
    return qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(registry, secrets);
  }
  static setup::SetupStep techlog_step() { return setup::emergency::find_step("techlog").value(); }
  setup_change::ChangeRequest request() const {
    return {"techlog", "", "0f8e9a4c-1111-4a2b-9c3d-0123456789ab", std::nullopt, Value{{"techlog_dir", (rig.server / "techlog").string()}}};
  }

  // «Настроить» from the window, over the real servers.
  setup_change::ChangeAnswer apply() { return run(setup_change::apply(*window, techlog_step(), request())); }

  // The guard as the collector program starts it, with the switch-off of
  // the setup wizard on its own connection to qel.db.
  dg::task::GuardHandle start_guard() {
    auto undo = commands::techlog_switch_off::make({.data_dir = rig.data, .db = guard_db, .secrets = secrets, .registry = registry});
    dg::live::LiveDeps deps{.samples = samples,
                            .store_path = store_path(),
                            .db = guard_db,
                            .launcher = launcher(),
                            .undo = std::move(undo),
                            .timer = std::make_shared<qel_exec_proto::ManualTimer>()};
    return dg::task::spawn(io.get_executor(), std::move(deps), true, qel_platform::system_clock());
  }

  // The sampler's reading of the fake's nearly full volume.
  collector::remote_disk::TechlogDiskSample sample_of_volume() {
    auto answer = run(collector::remote_disk::call_tool(launcher(), Json{{"server_os", "linux"}, {"ssh_host", "10.9.9.9"}},
                                                        "system_metrics", Json{{"path", (rig.server / "techlog").string()}}));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    auto sample = collector::remote_disk::parse_path_disk(answer->value("path_disk", Json()));
    EXPECT_TRUE(sample.has_value()) << answer->dump();
    sample->path = (rig.server / "techlog").string();
    return *sample;
  }

  // The collector thread's steps: the sample stored and watched, the alarm
  // held past the watch's five minutes, and the guard served until its mark
  // is stored.
  void collector_steps(dg::task::GuardHandle& guard, const collector::remote_disk::TechlogDiskSample& sample) {
    auto opened = collector::runner::metrics_store_opener(qel_platform::system_clock())(store_path(), true);
    ASSERT_TRUE(opened.has_value());
    auto& store = **opened;
    thresholds_watch::ThresholdWatch watch(true, 300);
    watch.norms = store.read_norms().value();
    watch.set_disk_key(sample.key);
    watch.set_disk_path(sample.path);
    collector::runner::GuardLink link(std::move(guard.runner));
    link.disk_key = sample.key;
    collector::runner::maintenance::MaintenanceHandle maintenance;
    samples->publish(sample);
    const std::int64_t start = qel_platform::unix_seconds(*qel_platform::system_clock()) - 300;
    ASSERT_TRUE(store.set_meta("techlog.disk.current", sample.key));
    // A check every half minute, as the collector's steps make them.
    for (std::int64_t now = start; now <= start + 300; now += 30) {
      const collector::runner::Sample point{sample.key, sample.free_mb};
      store.queue_points(now, std::span(&point, 1));
      ASSERT_TRUE(store.write_batch(now));
      watch.check(now, std::span(&point, 1));
    }
    collector::runner::serve_guard(link, store, watch, maintenance);
    while (!store.get_meta(collector::runner::kGuardMarkKey).value()) {
      // The guard's work ends in processes; a minute without any event of
      // theirs is a guard that never acted.
      ASSERT_EQ(io.run_one_for(std::chrono::minutes(1)), 1u) << "the guard did not act";
      collector::runner::serve_guard(link, store, watch, maintenance);
    }
  }

  void stop(dg::task::GuardHandle& guard) {
    guard.stop.stop->stop();
    while (!guard.stop.ended->load() && io.run_one_for(std::chrono::minutes(1)) > 0) {
    }
    EXPECT_TRUE(guard.stop.ended->load());
  }

  std::vector<std::string> guard_moments() {
    std::lock_guard lock(window->metrics->mutex);
    std::vector<std::string> titles;
    const auto stored = qel_metrics_store::moments::latest_of_kind(window->metrics->store, "disk_guard", 10).value();
    for (const auto& m : stored) titles.push_back(m.moment.title);
    return titles;
  }

  // What qel/disk_guard.status answers for the store and the last change.
  Value disk_guard_status(std::optional<std::int64_t> change_id) {
    std::lock_guard lock(window->metrics->mutex);
    auto state = commands::disk_guard::volume_state(window->metrics->store, change_id,
                                                    qel_platform::unix_seconds(*qel_platform::system_clock()));
    EXPECT_TRUE(state.has_value());
    return commands::disk_guard::status_payload(*state);
  }

  ServerRig rig;
  asio::io_context io;
  std::shared_ptr<qel_exec_core::tool_invoke::ToolRegistry> registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>();
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<collector::remote_disk::SampleCell> samples = std::make_shared<collector::remote_disk::SampleCell>();
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> window_db;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> guard_db;
  std::shared_ptr<setup_change::SetupChangeContext> window;
};

TEST_F(DiskGuardSwitchOff, ANearlyFullVolumeSwitchesTheLogOffAndTheStatusShowsIt) {
  write_file(rig.logcfg, kOriginal);
  const auto applied = apply();
  ASSERT_EQ(applied.outcome, ChangeOutcome::Applied) << applied.summary;
  const auto written = read_file(rig.logcfg);
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("<log location=\"" + (rig.server / "techlog").string() + "\""), std::string::npos) << *written;

  rig.set_free(50 * kMiB);
  auto guard = start_guard();
  collector_steps(guard, sample_of_volume());

  EXPECT_EQ(read_file(rig.logcfg), std::string(kOriginal));
  EXPECT_EQ(rig.calls_of("revert_logcfg"), 1);
  const auto moments = guard_moments();
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_NE(moments[0].find("техжурнал выключен"), std::string::npos) << moments[0];
  const Value status = disk_guard_status(applied.change_id);
  ASSERT_TRUE(status["moment"].is_object()) << status.dump();
  EXPECT_NE(status["moment"]["title"].get<std::string>().find("техжурнал выключен"), std::string::npos) << status.dump();
  EXPECT_EQ(status["moment"]["change_id"], Value(*applied.change_id)) << status.dump();
  stop(guard);
}

// «Выключить» in the window while the guard switches the log off: both
// claim the change in qel.db first, so the server is asked once.
TEST_F(DiskGuardSwitchOff, RacingTheWindowsUndoTheServerRevertsOnce) {
  const auto applied = apply();  // no logcfg.xml before
  ASSERT_EQ(applied.outcome, ChangeOutcome::Applied) << applied.summary;
  ASSERT_TRUE(fs::exists(rig.logcfg));

  rig.set_free(50 * kMiB);
  const auto sample = sample_of_volume();
  auto guard = start_guard();
  std::optional<setup_change::ChangeAnswer> undone;
  asio::co_spawn(io, [this, &undone]() -> asio::awaitable<void> {
    undone = co_await setup_change::run_undo(*window, techlog_step(), request());
  }, asio::detached);
  collector_steps(guard, sample);
  while (!undone) io.run_one();

  EXPECT_EQ(rig.calls_of("revert_logcfg"), 1);
  EXPECT_FALSE(fs::exists(rig.logcfg)) << "no file before: none after";
  const auto moments = guard_moments();
  ASSERT_EQ(moments.size(), 1u);
  const bool guard_reverted = moments[0].find("техжурнал выключен") != std::string::npos;
  EXPECT_EQ(undone->outcome == ChangeOutcome::Reverted, !guard_reverted) << undone->summary << " / " << moments[0];
  stop(guard);
}

}  // namespace
}  // namespace qel_executor::testing
