/*
 * Pins what BackgroundJobsConfig::new_config gives before a caller overrides anything: the role,
 * the store path, the limits and the timings. Each config is built from a folder and a role, and
 * its fields are compared with literals, so a changed default has to be changed here too. The last
 * test also calls the config's oslog_sources, whose result depends on the machine it runs on.
 */
#include <gtest/gtest.h>

#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_platform/event_log.hpp"

namespace qel_executor::collector::jobs {
namespace {

TEST(BackgroundJobsConfig, RoleIsCarriedInBothPlaces) {
  for (const bool service : {false, true}) {
    const auto config = BackgroundJobsConfig::new_config("/data", service);
    EXPECT_EQ(config.is_service, service);
    // The OS-log history config has a role field of its own. If new_config set just one of the
    // two, the collector and that history would disagree about who they run as.
    EXPECT_EQ(config.oslog_history.is_service, service);
    EXPECT_EQ(config.store_path(), std::filesystem::path("/data/metrics.sqlite"));
    EXPECT_TRUE(config.pacer && config.open_store);
  }
}

TEST(BackgroundJobsConfig, DefaultsAreTheValuesInForce) {
  const auto c = BackgroundJobsConfig::new_config("/data", false);
#ifdef _WIN32
  EXPECT_EQ(c.bsp_history.root, std::filesystem::path("C:\\qel_bsp_export"));
#else
  EXPECT_EQ(c.bsp_history.root, std::filesystem::path("/data/bsp_export"));
#endif
  EXPECT_EQ(c.writer_lock_wait, std::chrono::seconds(15));
  EXPECT_TRUE(c.db_snapshots_enabled);
  EXPECT_EQ(c.db_snapshots.call_limit, std::chrono::seconds(60));
  EXPECT_EQ(c.db_event_wait_ms, 5000.0);
  EXPECT_EQ(c.db_event_polls, 2U);
  const auto& t = c.timings;
  const std::pair<Duration, std::int64_t> timings[] = {
      {t.step, 10},          {t.step_measuring, 1},          {t.rac_period, 60},       {t.rac_period_measuring, 15},
      {t.batch_period, 30},  {t.batch_period_measuring, 10}, {t.rediscovery_period, 60}, {t.rac_time_limit, 10},
      {t.maintenance_period, 300}, {t.db_period, 60},        {t.db_period_measuring, 10}, {t.query_stats_period, 300},
      {t.hourly_period, 3600}, {t.daily_period, 86400},      {t.db_statement_timeout, 5}, {t.overload_batch_gap, 300},
  };
  // Both sides are durations, so the check holds whatever unit Duration counts in.
  for (const auto& [value, seconds] : timings) EXPECT_EQ(value, std::chrono::seconds(seconds));
}

// The OS-log history reads the machine's system log on every platform that
// has one: on Linux the journal's System and Application channels.
TEST(BackgroundJobsConfig, SystemLogSourcesAreTheJournalsWhereOneRuns) {
  const auto config = BackgroundJobsConfig::new_config("/data", true);
  ASSERT_TRUE(config.oslog_sources);
  const auto sources = config.oslog_sources();
  // Without a journal the factory must still be callable and give an empty list; that is checked
  // before the rest is skipped.
  if (qel_platform::event_log::system_api() == nullptr) {
    EXPECT_TRUE(sources.empty());
    GTEST_SKIP() << "no systemd journal runs on this machine";
  }
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]->channel(), "System");
  EXPECT_EQ(sources[1]->channel(), "Application");
  EXPECT_EQ(sources[0]->watched_sources().front(), "kernel");
}

}  // namespace
}  // namespace qel_executor::collector::jobs
