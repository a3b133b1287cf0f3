// The job start beside the collector thread: with a client database and a
// launcher every job of the runtime starts, the start's log tells which,
// and the stop ends them all.
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "collector/service/companions.hpp"
#include "collector_fixture.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"
#include "qel_executor/collector/service/background_jobs.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/event_log.hpp"

namespace qel_executor::collector::service {
namespace {

using qel_observability::Level;
using std::chrono::seconds;
namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;

// A config with all that the jobs need to start: an in-memory client database, a launcher, a
// profile that names a DBMS and a system log read from a folder. Tests take parts away from it to
// see which jobs then stay off.
struct Rig {
  Rig() {
    config.pacer = pacer;
    config.open_store = runner::metrics_store_opener(pacer->shared_clock());
    config.make_sources = nullptr;
    config.secrets = std::make_shared<qel_keyring::testing::NoSecrets>();
    auto handle = qel_exec_core::db::open_in_memory();
    EXPECT_TRUE(handle);
    config.db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    // The launcher is handed config.secrets, so the secrets must be replaced before this line;
    // otherwise it would be built with the ones new_config left there.
    config.launcher = launcher_ns::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
                                                config.secrets);
    // A DBMS that refuses at once: the snapshot task runs, no poll waits.
    config.read_profile = [] {
      return std::optional<nlohmann::json>(nlohmann::json{{"dbms_kind", "PostgreSQL"},
                                                          {"db_host", "127.0.0.1"},
                                                          {"db_port", 1},
                                                          {"db_name", "base"},
                                                          {"db_user_alias", "reader"}});
    };
    // The collector idles in its first wait until the stop.
    pacer->hold_waits = true;
    // The system log is the journal's two channels, here an empty folder of
    // their events, whether or not this machine runs a journal.
    config.oslog_sources = [root = dir.path() / "journal"] {
      // The inner function holds the shared pointer, which keeps the folder api alive for as long
      // as the sources can read through it, well after this factory has returned.
      auto api = std::shared_ptr<qel_platform::event_log::Api>(qel_platform::event_log::xml_folder_api(root));
      return qel_exec_history::oslog::journal_sources([api](std::string_view channel, std::string_view query,
                                                            const qel_win_eventlog::windows::ReadLimits& limits,
                                                            std::optional<std::string_view> after) {
        return qel_win_eventlog::windows::read_events_to_position(*api, channel, query, limits, after);
      });
    };
  }
  // The order of these members counts: config's initializer reads dir.path(), and the constructor
  // body uses pacer and config. Destruction runs in reverse, so the folder goes last.
  testing::TempDir dir;
  std::shared_ptr<testing::FakePacer> pacer = std::make_shared<testing::FakePacer>();
  jobs::BackgroundJobsConfig config = jobs::BackgroundJobsConfig::new_config(dir.path(), true);
};

TEST(JobsWiring, EveryJobStartsAndTheStopEndsThem) {
  Rig rig;
  qel_observability::testing::ScopedCapture capture;
  auto jobs = start_background_jobs(rig.config);
  ASSERT_TRUE(jobs);
  const auto started = capture->find(Level::Info, "qel::collector", "background jobs started");
  ASSERT_TRUE(started);
  for (const auto* name : {"collector", "eventlog", "techlog", "ops", "bsp", "oslog", "db_snapshots"}) {
    EXPECT_EQ(started->field_text(name), "true") << name;
  }
  ASSERT_TRUE(jobs->disk_guard);
  EXPECT_TRUE(jobs->remote_disk);
  EXPECT_TRUE(jobs->runtime);
  // Taken out before the stop, because disk_guard is empty afterwards. The flag tells that the
  // guard really came to its end, not merely that its handle was dropped.
  const auto guard_ended = jobs->disk_guard->ended;

  // std::move is just a cast here: stop needs an rvalue but works on the same object, so the
  // emptied members can still be looked at below.
  std::move(*jobs).stop();
  EXPECT_TRUE(guard_ended->load());
  EXPECT_TRUE(capture->contains(Level::Info, "qel::collector::disk_guard", "disk guard started"));
  EXPECT_TRUE(capture->contains(Level::Info, "qel::collector", "background jobs stopped"));
  EXPECT_FALSE(jobs->runtime);
  EXPECT_FALSE(jobs->eventlog || jobs->techlog || jobs->ops || jobs->bsp || jobs->remote_disk || jobs->disk_guard);
}

// The profile of the Rig still names a DBMS, so db_snapshots is off here for want of the database
// or the launcher, not of a dbms_kind.
TEST(JobsWiring, WithoutDatabaseOrLauncherOnlyTheCollectorAndOsLogAreTried) {
  Rig rig;
  rig.config.db.reset();
  rig.config.launcher.reset();
  qel_observability::testing::ScopedCapture capture;
  auto jobs = start_background_jobs(rig.config);
  ASSERT_TRUE(jobs);
  const auto started = capture->find(Level::Info, "qel::collector", "background jobs started");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->field_text("collector"), "true");
  EXPECT_EQ(started->field_text("oslog"), "true");
  for (const auto* name : {"eventlog", "techlog", "ops", "bsp", "db_snapshots"}) {
    EXPECT_EQ(started->field_text(name), "false") << name;
  }
  EXPECT_FALSE(jobs->disk_guard);
  std::move(*jobs).stop();
}

TEST(JobsWiring, AFailingJobLeavesTheOthersRunning) {
  auto runtime = JobsRuntime::start();
  ASSERT_TRUE(runtime);
  qel_observability::testing::ScopedCapture capture;
  // Asio lets an exception from a handler out of run(), so the runtime has to catch it, log it and
  // go on running; otherwise nothing posted later would be served.
  boost::asio::post((*runtime)->executor(), [] { throw std::runtime_error("boom"); });
  // A plain bool on the test's stack: run_here must have finished the function before it returns.
  // Having been queued after the throwing handler, it also shows that the failure is already
  // logged when the capture is searched.
  bool ran = false;
  (*runtime)->run_here([&] { ran = true; });
  EXPECT_TRUE(ran);
  const auto failed = capture->find(Level::Error, "qel::collector", "background job failed; the other jobs go on");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->field_text("error"), "boom");
  (*runtime)->stop();
}

TEST(JobsWiring, OperationsHistoryFollowsTheTechlogHistorysRounds) {
  struct Case {
    const char* name;
    std::uint64_t catch_up;
    std::uint64_t backfill;
    std::chrono::nanoseconds pause;
    bool enabled;
    std::chrono::nanoseconds span;
  };
  // The expected spans equal (catch_up + backfill) * (60 s + pause). The defaults give 96 * 61 =
  // 5856 seconds, and 2 hours with a pause of 1.5 seconds give 2 * 61.5 = 123 seconds, so the
  // fraction must not be rounded away. In the last case the sum still fits 64 bits but the product
  // does not, and the result must stop at the largest duration instead of wrapping.
  const Case cases[] = {
      {"defaults", 48, 48, seconds(1), true, seconds(5856)},
      {"a fraction of a second", 2, 0, std::chrono::milliseconds(1500), true, std::chrono::milliseconds(123'000)},
      {"longer than a duration holds", UINT64_MAX / 2, UINT64_MAX / 2, seconds(0), false,
       std::chrono::nanoseconds::max()},
  };
  for (const auto& c : cases) {
    qel_exec_history::collector::TechlogHistoryConfig techlog;
    techlog.catch_up_hours = c.catch_up;
    techlog.backfill_hours = c.backfill;
    techlog.call_pause = c.pause;
    techlog.enabled = c.enabled;
    techlog.backfill_depth = seconds(777);
    qel_exec_history::collector::OpsHistoryConfig ops;
    companions::follow_techlog(ops, techlog);
    // Despite its name this field is a duration, not a count of hours.
    EXPECT_EQ(ops.deep_margin_hours, c.span) << c.name;
    EXPECT_EQ(ops.techlog_history_enabled, c.enabled) << c.name;
    EXPECT_EQ(ops.techlog_depth, seconds(777)) << c.name;
  }
}

}  // namespace
}  // namespace qel_executor::collector::service
