/*
 * Tests the whole maintenance pass on generated stores: rollup, removal by age, the limits on
 * moments and file size, the day merge and the final checkpoint. Data is placed at fixed distances
 * from kNow, so what must go and what must stay can be worked out by hand. Size limits and the
 * emergency shrink are also called directly. Most tests check both the returned report and the
 * rows that are left.
 */
#include <gtest/gtest.h>

#include "ops_fixture.hpp"
#include "qel_metrics_store/cleanup.hpp"
#include "qel_metrics_store/maintenance.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/size_limit.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::maintenance {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::int64_t kNow = 1'735'689'600;  // 2025-01-01T00:00Z
constexpr std::int64_t kDay = 86'400;
const StopPredicate kNever = [] { return false; };

class MaintenanceTest : public testing::StoreTest {
 protected:
  // A fixed offset of zero makes local days equal UTC days, so results do not depend on the time
  // zone of the machine.
  StoreConfig config() {
    StoreConfig c;
    c.utc_offset_s = 0;
    return c;
  }
  static std::string count(MetricsStore& store, const std::string& table, const std::string& where = "1") {
    return scalar(store, "SELECT count(*) FROM " + table + " WHERE " + where);
  }
  // Raw points of `series` series every `step` seconds over [from, to).
  static void raw_points(MetricsStore& store, int series, std::int64_t from, std::int64_t to, std::int64_t step) {
    for (int i = 0; i < series; ++i) ensure_series(store, "s" + std::to_string(i), "n", "t").value();
    // The join without a condition gives every series in the store a point at each time, including
    // any series created earlier.
    exec(store, "WITH RECURSIVE t(ts) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT ts + " + std::to_string(step) +
                    " FROM t WHERE ts + " + std::to_string(step) + " < " + std::to_string(to) +
                    ") INSERT INTO points_raw SELECT s.id, t.ts, t.ts % 97 FROM series s, t");
  }
  // Call i comes i seconds after from and lasts 7 * i microseconds. The key row is inserted with
  // OR IGNORE, so a second call on the same store reuses it.
  static void raw_calls(MetricsStore& store, int count, std::int64_t from) {
    exec(store, "INSERT OR IGNORE INTO ops_keys (id, source, infobase, operation, kind, rules_version) VALUES (1, 'techlog', 'b', 'o', 'other', '')");
    exec(store, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(count) +
                    ") INSERT INTO ops_raw (op_id, ts, duration_us, sql_us) SELECT 1, " + std::to_string(from) +
                    " + i, i * 7, i FROM n");
  }
};

TEST_F(MaintenanceTest, EmptyStoreReportsZerosAndItsSize) {
  auto store = open(config());
  const auto report = run_maintenance(store, kNow, kNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_EQ(report->points_by_age + report->ops_by_age + report->moments + report->points_by_size, 0U);
  EXPECT_GT(report->file_size_bytes, 0U);
}

TEST_F(MaintenanceTest, LayersKeepTheirAgesButNothingUnrolledGoes) {
  auto store = open(config());
  // Four days of points against two days of raw retention, so half of them are due for removal in
  // the same pass that first has to roll them up.
  raw_points(store, 3, kNow - 4 * kDay, kNow, 300);
  // One row 20 days old in the minute layer and one 800 days old in the hour layer, each beyond
  // the age its layer keeps.
  exec(store, "INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT id, " + std::to_string(kNow - 20 * kDay) + ", 1, 1, 1, 1 FROM series");
  exec(store, "INSERT INTO points_1h SELECT id, " + std::to_string(kNow - 800 * kDay) + ", 1, 1, 1, 1 FROM series");
  const auto report = run_maintenance(store, kNow, kNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_GE(std::stoll(scalar(store, "SELECT min(ts) FROM points_raw")), kNow - 2 * kDay);
  EXPECT_GE(std::stoll(scalar(store, "SELECT min(ts) FROM points_1m")), kNow - 14 * kDay);
  EXPECT_GE(std::stoll(scalar(store, "SELECT min(ts) FROM points_1h")), kNow - 730 * kDay);
  // Every minute of the kept raw days made it into the layers before the cut.
  EXPECT_EQ(count(store, "points_1h", "ts = " + std::to_string(kNow - 4 * kDay)), "3");
  // Points 300 s apart fall into separate minutes, so each makes one minute bucket: 12 an hour for
  // 4 days and 3 series, 3456 in all. A lower number would mean that raw points were deleted
  // before they were rolled up.
  EXPECT_EQ(report->rollup.minute_buckets, 3U * 4 * 24 * 12);
}

TEST_F(MaintenanceTest, MomentsAgeByKindAndStayUnderTheCeilingExceptChangeMarks) {
  StoreConfig c = config();
  c.max_moments = 100;
  auto store = open(c);
  std::vector<Moment> batch;
  for (int i = 0; i < 110; ++i) batch.push_back(Moment{"threshold", "warn", "collector", kNow - 1000 + i, "t", {}, {}});
  // Older than all the recent thresholds, so a ceiling that simply dropped the oldest moments
  // would take these first.
  for (int i = 0; i < 5; ++i) batch.push_back(Moment{"config_update", "info", "setup", kNow - 2000, "c", {}, {}});
  batch.push_back(Moment{"db_snapshot", "info", "dbms", kNow - 8 * kDay, "d", {}, {}});
  batch.push_back(Moment{"threshold", "warn", "collector", kNow - 731 * kDay, "old", {}, {}});
  ASSERT_TRUE(moments::write_moments(store, batch));
  const auto report = run_maintenance(store, kNow, kNever);
  ASSERT_TRUE(report) << to_string(report.error());
  // Ten thresholds over the ceiling of 100, the snapshot of 8 days ago and the threshold of 731
  // days ago make 12.
  EXPECT_EQ(report->moments, 12U);
  EXPECT_EQ(count(store, "moments", "kind = 'threshold'"), "100");
  // The ten oldest went, i from 0 to 9, so the first one left is i = 10 at kNow - 1000 + 10.
  EXPECT_EQ(std::stoll(scalar(store, "SELECT min(ts) FROM moments WHERE kind = 'threshold'")), kNow - 990);
  EXPECT_EQ(count(store, "moments", "kind = 'config_update'"), "5");
  EXPECT_EQ(count(store, "moments", "kind = 'db_snapshot'"), "0");
}

TEST_F(MaintenanceTest, SeriesEmptyForTheLongestRetentionAreDeleted) {
  auto store = open(config());
  const auto empty = ensure_series(store, "proc.rphost.42.cpu", "%", "os").value();
  const auto live = ensure_series(store, "cpu.total", "%", "os").value();
  // The first pass finds both series empty but deletes neither; it only starts the wait, which is
  // kept in the meta table under the series.empty_since keys.
  ASSERT_TRUE(run_maintenance(store, kNow, kNever));
  EXPECT_EQ(count(store, "series"), "2");
  // Gives live a point that is one day old at the second pass, so only the other series has been
  // empty for the full 730 days.
  exec(store, "INSERT INTO points_1h VALUES (" + std::to_string(live) + ", " + std::to_string(kNow + 730 * kDay) + ", 1, 1, 1, 1)");
  const auto report = run_maintenance(store, kNow + 731 * kDay, kNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_EQ(report->series_without_points, 1U);
  EXPECT_EQ(scalar(store, "SELECT group_concat(id) FROM series"), std::to_string(live));
  // The marks are gone for both: one series was deleted and the other has points again.
  EXPECT_EQ(count(store, "meta", "key GLOB 'series.empty_since.*'"), "0");
  (void)empty;
}

TEST_F(MaintenanceTest, SizeCeilingHoldsOnAGeneratedStore) {
  StoreConfig c = config();
  c.size_limit_bytes = 3 * 1024 * 1024;
  auto store = open(c);
  // Forty hours at 10 s is 14,400 points for each of 20 series, 288,000 in all. They are younger
  // than the two days of raw retention, so age alone would not remove them.
  raw_points(store, 20, kNow - 40 * 3600, kNow, 10);
  raw_calls(store, 100'000, kNow - 5 * kDay);
  ASSERT_TRUE(moments::write_moments(store, std::vector<Moment>{{"config_update", "info", "s", kNow, "keep", {}, {}}}));
  // Without this check the test could pass on a store that was under the limit from the start.
  ASSERT_GT(std::stoull(std::to_string(cleanup::file_size(store).value())), c.size_limit_bytes);
  ScopedCapture capture;
  const auto report = run_maintenance(store, kNow, kNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_LE(report->file_size_bytes, c.size_limit_bytes);
  // Raw operation calls must be among what the size limit removed.
  EXPECT_GT(report->ops_raw_by_size, 0U);
  // The config_update moment outlives the cut by size.
  EXPECT_EQ(count(store, "moments"), "1");
  EXPECT_TRUE(capture->contains(Level::Warn, "qel_metrics_store::cleanup",
                                "qel-executor: metrics file hit the size limit, raw operation calls, five-minute query points, "
                                "series layers or old operation hours were cut"));
}

TEST_F(MaintenanceTest, RawCallsKeepTheirOwnCeiling) {
  StoreConfig c = config();
  c.ops_raw_limit_bytes = 1024 * 1024;
  auto store = open(c);
  raw_calls(store, 100'000, kNow - kDay);
  // Called by itself, so a drop in rows can only come from this limit and not from removal by age.
  const auto deleted = size_limit::enforce_ops_raw_limit(store, kNever);
  ASSERT_TRUE(deleted) << to_string(deleted.error());
  EXPECT_GT(*deleted, 0U);
  EXPECT_LE(size_limit::table_bytes(store, "ops_raw").value(), static_cast<std::int64_t>(c.ops_raw_limit_bytes));
  // A second call finds the table under its ceiling and deletes nothing, so repeated passes do not
  // keep eating into the calls.
  EXPECT_EQ(size_limit::enforce_ops_raw_limit(store, kNever).value(), 0U);
}

TEST_F(MaintenanceTest, EmergencyShrinkReachesItsTargetAndResetsTheWal) {
  auto store = open(config());
  raw_points(store, 20, kNow - 40 * 3600, kNow, 10);
  raw_calls(store, 50'000, kNow - 5 * kDay);
  const auto before = cleanup::file_size(store).value();
  // A third of the current size, so the target scales with the page layout and does not need a
  // fixed number.
  const std::uint64_t target = static_cast<std::uint64_t>(before) / 3;
  const auto report = emergency::shrink(store, kNow, target, kNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_LE(static_cast<std::uint64_t>(cleanup::file_size(store).value()), target);
  EXPECT_GT(report->db_freed_bytes, 0U);
  EXPECT_GT(report->disk_freed_bytes, 0);
  EXPECT_TRUE(report->checkpoint_complete);
  EXPECT_LE(emergency::wal_size(store), static_cast<std::uint64_t>(emergency::wal_reset_bytes(store).value()));
  // The journal size limit is back at 16 MiB after the shrink, and the mark checked on the next
  // line has been removed as well.
  EXPECT_EQ(scalar(store, "PRAGMA journal_size_limit"), "16777216");
  EXPECT_EQ(count(store, "meta", "key = 'emergency_shrink.wal_reset'"), "0");
}

TEST_F(MaintenanceTest, FailedDayMergeIsReportedAndKeepsItsHoursWhileThePassGoesOn) {
  auto store = open(config());
  ASSERT_TRUE(ops_write::write_operation_hour(store, testing::hour_of(kNow - 100 * kDay, {testing::stats("a", {1})})));
  // The trigger aborts every insert into ops_1d, so the day merge fails inside SQLite while the
  // other steps can still work.
  exec(store, "CREATE TRIGGER refuse_days BEFORE INSERT ON ops_1d BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ScopedCapture capture;
  const auto report = run_maintenance(store, kNow, kNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_TRUE(capture->contains(Level::Warn, "qel_metrics_store::ops",
                                "qel-executor: operation day merge failed, hour records of unmerged days are kept"));
  // The hour record must survive, because no day record was written to replace it.
  EXPECT_EQ(count(store, "ops_1h"), "1");
  EXPECT_TRUE(capture->contains(Level::Info, "qel_metrics_store::cleanup", "qel-executor: metrics cleanup finished"));
}

TEST_F(MaintenanceTest, StopBetweenStepsCancelsWithoutCheckpoint) {
  auto store = open(config());
  ScopedCapture capture;
  int calls = 0;
  // The predicate turns true at its fourth call, so the pass has already begun when it is told to
  // stop. The result is a Cancelled error, and the event of the checkpoint must be absent.
  const auto report = run_maintenance(store, kNow, [&] { return ++calls > 3; });
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), MetricsStoreError::Kind::Cancelled);
  EXPECT_FALSE(capture->contains(Level::Info, "qel_metrics_store::cleanup",
                                 "qel-executor: metrics WAL checkpoint finished outside writer transaction"));
}

}  // namespace
}  // namespace qel_metrics_store::maintenance
