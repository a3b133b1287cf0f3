// The remote disk task's passes through the real launcher and the fake
// "1d-er": discovery, the volume sample, the hourly size check and its gap
// rule, failing answers and what is logged and published.
#include <gtest/gtest.h>

#include "async_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <map>

#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_executor/collector/remote_disk/task.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_executor::collector::remote_disk {
namespace {

namespace asio = boost::asio;
namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;
using namespace std::chrono_literals;
using qel_observability::Level;

constexpr const char* kTarget = "qel::collector::remote_disk";
constexpr std::uint64_t kMiB = 1048576;

Json structured(Json value) { return Json{{"structured", std::move(value)}}; }

// Builds the fake server's answers for one state of the remote machine. The total is fixed at
// 100000 MiB; without size_mb the size tool still answers, but with an empty list of paths.
Json script(Json find, std::uint64_t free_mb, std::optional<std::uint64_t> size_mb) {
  Json tools{{"find_1c_paths", std::move(find)},
             {"system_metrics", structured({{"path_disk", {{"mountpoint", "D:\\"}, {"free_bytes", free_mb * kMiB}, {"total_bytes", 100000 * kMiB}}}})}};
  tools["disk_usage_by_path"] = size_mb ? structured({{"paths", Json::array({Json{{"path", "D:\\logs"}, {"size_bytes", *size_mb * kMiB}}})}})
                                        : structured({{"paths", Json::array()}});
  return Json{{"extra_tools", Json::array({Json{{"name", "system_metrics"}}, Json{{"name", "disk_usage_by_path"}}})},
              {"tools", std::move(tools)}};
}

const Json kFound = structured({{"techlog_dir", "D:\\logs"}, {"techlog_history_hours", 24}});

// Holds what the task needs around it: a manual timer, a fake clock, an in-memory database and a
// launcher that starts the fake server. The window callback captures this, so a Rig has to stay
// where it was built.
struct Rig {
  Rig() {
    // The spawner shares the pointer, not the answers, so each launch reads whatever the script
    // holds at that moment.
    auto scripts = this->scripts;
    deps.launcher.spawner = [scripts](launcher_ns::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> t) {
      plan.entry.program = qel_fakes::mcp_server::program_path();
      // The answers travel in the environment of the new process. A server already running
      // therefore keeps its old ones until it is evicted.
      plan.env.push_back(qel_fakes::mcp_server::script_env(*scripts));
      return launcher_ns::launch(std::move(plan), std::move(t));
    };
    deps.launcher.timer = timer;
    auto handle = qel_exec_core::db::open_in_memory();
    EXPECT_TRUE(handle.has_value());
    deps.db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    // No store exists here, so a saved target can never stand in for a failed discovery.
    deps.store_path = "/nonexistent-qel/metrics.sqlite";
    deps.collector_started = started;
    deps.samples = std::make_shared<SampleCell>();
    deps.window = [this](const std::filesystem::path&, const TechlogDiskSample&, std::int64_t)
        -> std::expected<bool, qel_metrics_store::MetricsStoreError> {
      // Counting the questions lets a test see when a size check was considered, even if it was
      // then put off.
      ++window_asked;
      return window_covered;
    };
    deps.timer = timer;
    deps.clock = clock;
    profile(Json{{"ssh_host", "10.1.1.1"}});
  }
  // Drops the server while the launcher and the timer it uses are still alive; members are
  // destroyed only after this body.
  ~Rig() { deps.launcher.evict("1d-er"); }

  void profile(const Json& extra) { testing::commit_profile(io, *deps.db, *clock, "tenant1", extra); }
  // A new server process with these answers.
  void answers(Json s) {
    // Without the eviction the next pass would talk to the old process and its old answers. The
    // new one starts at the next pass, so a test may still edit the script after this call.
    deps.launcher.evict("1d-er");
    *scripts = std::move(s);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_task(io, std::move(task));
  }
  PassResult pass_and_report(RemoteDiskTask& task) {
    // The start is read before the pass, because report receives the moment the pass began and not
    // the moment it ended.
    const auto started_at = clock->steady_now();
    auto result = run(task.pass());
    task.report(result, started_at);
    return result;
  }

  asio::io_context io;
  std::shared_ptr<Json> scripts = std::make_shared<Json>(script(kFound, 5000, 1000));
  std::shared_ptr<qel_exec_proto::ManualTimer> timer = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(true);
  int window_asked = 0;
  bool window_covered = false;
  RemoteDiskDeps deps{.launcher = launcher_ns::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
                                                            std::make_shared<qel_keyring::testing::NoSecrets>())};
};

// The task's events above DEBUG, in order.
std::vector<std::string> loud(qel_observability::testing::ScopedCapture& logs) {
  std::vector<std::string> out;
  for (const auto& e : logs->with_target(kTarget)) {
    if (e.level != Level::Debug) out.push_back(e.message);
  }
  return out;
}

// On a wrong result this records a failure and hands back an empty sample, so the test goes on
// without reading a missing value. The reference points into the result: with a temporary, copy
// the sample or read its field in the same expression.
const TechlogDiskSample& sample_of(const PassResult& result) {
  static const TechlogDiskSample none;
  const auto* sample = std::get_if<TechlogDiskSample>(&result);
  EXPECT_NE(sample, nullptr) << (std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "no sample");
  return sample ? *sample : none;
}

TEST(RemoteDiskTask, ASampleWithTheMeasuredSizeAndItsEstimate) {
  qel_observability::testing::ScopedCapture logs;
  Rig rig;
  RemoteDiskTask task(rig.deps);
  const auto first = sample_of(rig.pass_and_report(task));
  EXPECT_EQ(first.key, "disk.1c_D.free");
  EXPECT_EQ(first.path, "D:\\logs");
  EXPECT_EQ(first.history_hours, 24u);
  EXPECT_EQ(first.free_mb, 5000.0);
  EXPECT_EQ(first.total_mb, 100000.0);
  EXPECT_EQ(first.techlog_mb, 1000.0);
  EXPECT_EQ(first.profile_fingerprint.size(), 64u);
  EXPECT_EQ(rig.deps.samples->current(), first);
  EXPECT_TRUE(logs->contains(Level::Info, kTarget, "techlog disk monitoring active"));

  struct Step {
    std::uint64_t free_mb;
    std::optional<double> estimate;
  };
  // Between size checks the folder is estimated from the free space. From 1000 measured at 5000
  // free, a fall to 4800 adds 200 and gives 1200. A rise to 7000 would give 1000 - 2000 = -1000,
  // which is held at 0.
  for (const Step& s : {Step{4800, 1200.0}, Step{7000, 0.0}}) {
    rig.answers(script(kFound, s.free_mb, 1));  // a size check now would give 1 MiB
    rig.clock->advance(60s);
    EXPECT_EQ(sample_of(rig.pass_and_report(task)).techlog_mb, s.estimate) << s.free_mb;
  }
  EXPECT_EQ(loud(logs), (std::vector<std::string>{"techlog disk monitoring active"}));  // published again, not logged again
  // Three passes gave three versions, so an estimate is published just like a measured size.
  EXPECT_EQ(rig.deps.samples->version(), 3u);
}

TEST(RemoteDiskTask, AGapForcesASizeCheck) {
  struct Case {
    std::chrono::seconds gap;
    double size;
  };
  // Exactly 180 seconds is still no gap, 181 is one, and so is a clock that went back. Free space
  // stays at 5000, so the estimate remains 1000 and a size of 2 can only come from a new
  // measurement.
  for (const Case& c : {Case{180s, 1000.0}, Case{181s, 2.0}, Case{-10s, 2.0}}) {
    Rig rig;
    RemoteDiskTask task(rig.deps);
    EXPECT_EQ(sample_of(rig.pass_and_report(task)).techlog_mb, 1000.0);
    rig.window_covered = true;  // a full window holds unforced checks back
    rig.answers(script(kFound, 5000, 2));
    rig.clock->advance(c.gap);
    EXPECT_EQ(sample_of(rig.pass_and_report(task)).techlog_mb, c.size) << c.gap.count();
  }
}

TEST(RemoteDiskTask, AFullWindowPutsTheHourlyCheckOffByTwoMinutes) {
  Rig rig;
  RemoteDiskTask task(rig.deps);
  sample_of(rig.pass_and_report(task));
  rig.window_covered = true;
  rig.answers(script(kFound, 5000, 2));
  // The first 59 passes fall within the hour after the first check, so only the last one, at 3600
  // seconds, finds a check due. Steps of a minute keep the gap rule out of it.
  for (int i = 0; i < 60; ++i) {
    rig.clock->advance(60s);
    sample_of(rig.pass_and_report(task));
  }
  EXPECT_EQ(rig.window_asked, 2);  // the first pass and the one an hour later
  // Putting off rewrites the time of the last check so that the hour ends in two minutes: 3600 -
  // 120 = 3480 seconds ago.
  EXPECT_EQ(task.target()->size_check_at, qel_platform::unix_seconds(*rig.clock) - 3480);
  rig.window_covered = false;
  // Two minutes is below the 180-second gap, so the check that now measures 2 comes from the
  // put-off time and not from the gap rule.
  rig.clock->advance(120s);
  EXPECT_EQ(sample_of(rig.pass_and_report(task)).techlog_mb, 2.0);
}

TEST(RemoteDiskTask, FailuresAreLoggedOnceAndTheLastSampleStays) {
  qel_observability::testing::ScopedCapture logs;
  Rig rig;
  RemoteDiskTask task(rig.deps);
  const auto good = sample_of(rig.pass_and_report(task));
  rig.answers(script(kFound, 5000, 1000));
  (*rig.scripts)["tools"]["system_metrics"] = Json{{"tool_error", "ssh: connection refused"}};
  // The second failure is there to show that a repeated one adds no event above DEBUG.
  for (int i = 0; i < 2; ++i) {
    rig.clock->advance(60s);
    EXPECT_EQ(std::get<std::string>(rig.pass_and_report(task)), "system_metrics: ssh: connection refused");
  }
  // The server's own failure is a failed call in the log too, never "ok".
  const auto failed = logs->find(Level::Debug, "qel::collector::remote_disk", "remote disk tool failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field_text("outcome"), "error");
  EXPECT_EQ(failed->field_text("error_code"), "tool_error");
  // A failed pass does not clear the cell: readers keep the last good sample.
  EXPECT_EQ(rig.deps.samples->current(), good);
  rig.answers(script(kFound, 5000, 1000));
  (*rig.scripts)["tools"]["system_metrics"] = structured({{"path_disk", nullptr}});
  rig.clock->advance(60s);
  EXPECT_EQ(std::get<std::string>(rig.pass_and_report(task)), "system_metrics: path_disk unavailable");
  rig.answers(script(kFound, 5000, 1000));
  rig.clock->advance(60s);
  sample_of(rig.pass_and_report(task));
  // Only the changes of state are logged: three failures in a row give one line, and the recovery
  // gives "restored" and not a second "active".
  EXPECT_EQ(loud(logs), (std::vector<std::string>{"techlog disk monitoring active", "techlog disk sample unavailable",
                                            "techlog disk sample restored"}));
}

TEST(RemoteDiskTask, WithoutAFolderNothingIsPublished) {
  qel_observability::testing::ScopedCapture logs;
  Rig rig;
  // A folder name of blanks counts as no folder, and the negative history beside it must not turn
  // the answer into an error.
  rig.answers(script(structured({{"techlog_dir", "   "}, {"techlog_history_hours", -3}}), 5000, 1000));
  RemoteDiskTask task(rig.deps);
  // Having no folder is an outcome of its own, NoSample, and not the error text of a failed pass.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::holds_alternative<NoSample>(rig.pass_and_report(task)));
  EXPECT_FALSE(rig.deps.samples->current());
  // Version 0 shows that nothing was ever published, not even an empty sample.
  EXPECT_EQ(rig.deps.samples->version(), 0u);
  EXPECT_EQ(loud(logs), (std::vector<std::string>{"защита диска выключена: путь к техжурналу не задан"}));
}

TEST(RemoteDiskTask, AnUnchangedProfileKeepsTheFolderAChangedOneDiscoversAgain) {
  Rig rig;
  RemoteDiskTask task(rig.deps);
  sample_of(rig.pass_and_report(task));
  // From here discovery answers without a folder, so a path in a later sample can only be the
  // remembered one.
  rig.answers(script(structured(Json::object()), 5000, 1000));
  rig.clock->advance(3600s);
  EXPECT_EQ(sample_of(rig.pass_and_report(task)).path, "D:\\logs");  // hourly discovery, old folder kept
  EXPECT_EQ(task.target()->history_hours, 24u);
  // Another host changes the fingerprint, which cuts the tie to the remembered folder. The task
  // discovers again after a minute, without waiting for the hour, and finds nothing.
  rig.profile(Json{{"ssh_host", "10.1.1.2"}});
  rig.clock->advance(60s);
  EXPECT_TRUE(std::holds_alternative<NoSample>(rig.pass_and_report(task)));  // no saved target either
}

// Without the server's package installed the task tries again after 2, 4,
// 8 … minutes instead of every minute, and says so once.
TEST(RemoteDiskTask, AMissingServerIsTriedAgainLessAndLessOften) {
  qel_observability::testing::ScopedCapture logs;
  Rig rig;
  auto starts = std::make_shared<int>(0);
  rig.deps.launcher.spawner = [starts](launcher_ns::LaunchSpec plan,
                                       std::shared_ptr<qel_exec_proto::Timer>) -> asio::awaitable<launcher_ns::AdapterResult> {
    // Counts every attempt to start the server, each of which fails with the missing package.
    ++*starts;
    co_return std::unexpected(qel_exec_launcher::local_mcp_launcher::launch_spec::LaunchError{
        qel_exec_launcher::local_mcp_launcher::launch_spec::LaunchError::Launch{
            plan.entry.id, qel_exec_core::mcp_host::McpError::package_not_installed("qel_mcp_1c_os")}});
  };
  auto handle = spawn(rig.io.get_executor(), rig.deps);
  for (int minute = 0; minute < 15; ++minute) {
    // A poll that runs out of work leaves the context stopped, and it would run nothing in the
    // next round without this restart.
    rig.io.restart();
    rig.io.poll();
    rig.timer->advance(60s);
  }
  // The pauses double: 0, then 0 + 2 = 2, 2 + 4 = 6 and 6 + 8 = 14. Fifteen rounds cover minutes 0
  // to 14, just enough to see the fourth start.
  EXPECT_EQ(*starts, 4) << "at minutes 0, 2, 6 and 14";
  EXPECT_EQ(loud(logs), (std::vector<std::string>{"techlog disk sample unavailable"}));
  rig.io.stop();
}

TEST(RemoteDiskTask, TheLoopRunsOnlyWhileTheCollectorSamples) {
  Rig rig;
  // Must be cleared before the spawn, since the loop's first turn already looks at it.
  rig.started->store(false);
  auto handle = spawn(rig.io.get_executor(), rig.deps);
  rig.io.restart();
  rig.io.poll();
  EXPECT_EQ(rig.timer->waiting(), 1u);  // the next tick, no tool call made
  EXPECT_FALSE(handle.latest->current());
  rig.started->store(true);
  rig.timer->advance(60s);
  // The answers come from a real process, so their arrival is not tied to the fake time. The loop
  // blocks for one handler after another until a sample appears.
  while (!handle.latest->current()) {
    rig.io.restart();
    rig.io.run_one();
  }
  EXPECT_EQ(handle.latest->current()->key, "disk.1c_D.free");
  rig.io.stop();
}

}  // namespace
}  // namespace qel_executor::collector::remote_disk
