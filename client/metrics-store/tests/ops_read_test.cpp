/*
 * Reads operations back from merged days and plain hours and checks the records, breakdowns and
 * reports made from them. A read takes days below the merge watermark and hours from it onwards,
 * then folds both into one record per operation. The report tests build on this with week series,
 * rules versions and the pairing of two periods. The last test skips the store and folds a large
 * set of rows built in memory.
 */
#include <gtest/gtest.h>

#include "ops_fixture.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/ops.hpp"
#include "qel_metrics_store/ops_read.hpp"
#include "qel_metrics_store/ops_report.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::ops_read {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using testing::hour_of;
using testing::stats;

constexpr std::int64_t kDay = 1'704'067'200 - 3 * 3600;  // a local midnight at +03:00
constexpr std::int32_t kMoscow = 3 * 3600;
const auto kAll = [](const OperationKeyEntry&) { return true; };
const auto kNone = [](const OperationKeyEntry&) { return false; };

class OpsReadTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreConfig config;
    config.utc_offset_s = kMoscow;
    store_ = std::make_unique<MetricsStore>(open(config));
  }
  // Takes the rules version as a parameter, because hour_of sets a fixed one.
  void hour(std::int64_t ts, std::vector<OperationHourStats> operations, std::string rules = "r1") {
    OperationHour h = hour_of(ts, std::move(operations));
    h.rules_version = std::move(rules);
    ASSERT_TRUE(ops_write::write_operation_hour(*store_, h));
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(OpsReadTest, DaysBelowTheWatermarkAndHoursAboveMakeOneRecord) {
  hour(kDay + 10 * 3600, {stats("a", {10, 20})});
  // The cut at 30 hours completes the first day alone, so the watermark is at 24 and the hour
  // written next lies above it.
  ASSERT_TRUE(ops_merge::merge_days(*store_, kDay + 30 * 3600, [] { return false; }));
  hour(kDay + 30 * 3600, {stats("a", {40})});
  const auto read = read_operations(*store_, OperationQuery{kAll, kAll, kDay, kDay + 48 * 3600, Breakdown::PerDay});
  ASSERT_TRUE(read) << to_string(read.error());
  ASSERT_EQ(read->records.size(), 1U);
  // Two values come from the merged day and one from the hour.
  EXPECT_EQ(read->records[0].sketch.count(), 3U);
  EXPECT_EQ(read->records[0].days, (std::set<std::int64_t>{kDay, kDay + 24 * 3600}));
  EXPECT_EQ(read->watermark, kDay + 24 * 3600);
  EXPECT_TRUE(read->before_watermark);
  // A merged day no longer tells which of its hours had data, so it counts with all 24; the single
  // hour above the watermark makes 25.
  EXPECT_EQ(read->hours_with_data.size(), 25U);
  const auto later = read_operations(*store_, OperationQuery{kAll, kAll, kDay + 24 * 3600, kDay + 48 * 3600, Breakdown::None});
  // A range that begins exactly at the watermark does not touch merged days.
  EXPECT_FALSE(later->before_watermark);
  EXPECT_EQ(later->records[0].sketch.count(), 1U);
}

TEST_F(OpsReadTest, NothingSelectedReadsNothing) {
  hour(kDay, {stats("a", {1})});
  const auto read = read_operations(*store_, OperationQuery{kNone, kNone, 0, kDay * 2, Breakdown::None}).value();
  EXPECT_TRUE(read.records.empty());
  EXPECT_TRUE(read.hours_with_data.empty());
  // The first selector picks the keys that make records, the second those that mark hours as
  // having data. An hour can therefore be marked without giving a record.
  const auto marked = read_operations(*store_, OperationQuery{kNone, kAll, 0, kDay * 2, Breakdown::None}).value();
  EXPECT_TRUE(marked.records.empty());
  EXPECT_EQ(marked.hours_with_data, (std::set<std::int64_t>{kDay}));
}

TEST_F(OpsReadTest, UnreadableHoursAreLeftOutAndCounted) {
  hour(kDay, {stats("a", {1})});
  hour(kDay + 3600, {stats("a", {2})});
  exec(*store_, "UPDATE ops_1h SET sketch_version = 2 WHERE ts = " + std::to_string(kDay));
  ScopedCapture capture;
  const auto read = read_operations(*store_, OperationQuery{kAll, kAll, kDay, kDay + 7200, Breakdown::None}).value();
  // Unlike the day merge, which keeps the totals of such an hour, a read leaves it out altogether
  // and reports how many were lost.
  EXPECT_EQ(read.left_out_hours, 1U);
  EXPECT_EQ(read.records[0].sketch.count(), 1U);
  EXPECT_TRUE(capture->contains(Level::Warn, "qel_metrics_store::ops_read", "operation sketch is unreadable, its hours left out"));
}

TEST_F(OpsReadTest, HourOfDayAndHourPointsUseTheLocalOffset) {
  auto entry = stats("a", {100, 300});
  entry.sql_us = 1;
  entry.lock_us = 2;
  entry.code_us = 3;
  hour(kDay, {entry});
  const auto by_hour = read_operations(*store_, OperationQuery{kAll, kAll, kDay, kDay + 3600, Breakdown::PerHourOfDay}).value();
  // kDay is local midnight and so hour 0; without the offset it would be hour 21.
  EXPECT_EQ(by_hour.records[0].per_hour_of_day.begin()->first, 0);
  EXPECT_EQ(by_hour.records[0].split, (TimeSplit{1, 2, 3}));
  const auto points = read_operations(*store_, OperationQuery{kAll, kAll, kDay, kDay + 3600, Breakdown::HourPoints}).value();
  // Points are keyed by the timestamp of the hour, not by the local hour of day.
  const HourPoint& point = points.records[0].points.at(kDay);
  EXPECT_EQ(point.lock_us, 2);
  EXPECT_EQ(point.op_count, 2);
  // With two values the median is the lower one, not their mean of 200.
  EXPECT_EQ(point.median, 100.0);
}

TEST_F(OpsReadTest, MergedDayLengthsFollowTheNextStartOrTheDayRule) {
  exec(*store_, "INSERT INTO ops_keys (id, source, infobase, operation, kind, rules_version) VALUES (1, 't', 'b', 'o', 'k', '')");
  // The starts are 0, 28 and 100 hours after kDay. The last two are not local midnights at this
  // offset.
  for (const std::int64_t start : {kDay, kDay + 28 * 3600, kDay + 52 * 3600 + 48 * 3600}) {
    exec(*store_, "INSERT INTO ops_1d (op_id, ts, op_count, sum_us, min_us, max_us, sketch, sketch_version) VALUES (1, " +
                      std::to_string(start) + ", 1, 1, 1, 1, x'010000', 1)");
  }
  const auto hours = merged_day_hours(*store_, kMoscow, 0, kDay + 200 * 3600).value();
  // The next start is 28 hours on, and that distance is taken as the length of the day.
  EXPECT_EQ(hours.at(kDay), 28);
  // The next start is 72 hours away, too far for one day, so the day ends at the next local
  // midnight: 48 - 28 = 20.
  EXPECT_EQ(hours.at(kDay + 28 * 3600), 20);
  // No start follows, so the same rule applies: 120 - 100 = 20.
  EXPECT_EQ(hours.at(kDay + 100 * 3600), 20);
}

TEST_F(OpsReadTest, WeekSeriesAndRulesVersionsGroupWithoutTheRulesVersion) {
  hour(kDay - 3 * 86'400, {stats("a", {10})}, "r1");
  hour(kDay - 10 * 86'400, {stats("a", {20})}, "r2");
  hour(kDay, {stats("a", {99})}, "r2");  // the day of `at` itself stays out
  // The two rules versions are separate keys in the store, yet they must give one series.
  const auto weeks = ops_report::operation_week_series(*store_, kDay, kAll).value();
  ASSERT_EQ(weeks.size(), 1U);
  // The last slot is the week just before `at` and lower slots are older: 3 days back falls in
  // slot 7, 10 days back in slot 6.
  EXPECT_EQ(weeks[0].weeks[7].count(), 1U);
  EXPECT_EQ(weeks[0].weeks[6].count(), 1U);
  EXPECT_EQ(weeks[0].weeks[0].count(), 0U);
  const auto versions = ops_report::operation_rules_versions(*store_, kDay - 20 * 86'400, kDay, kAll).value();
  ASSERT_EQ(versions.size(), 1U);
  EXPECT_EQ(versions[0].rules_versions, (std::set<std::string>{"r1", "r2"}));
}

TEST_F(OpsReadTest, PeriodsArePairedOverTheirCommonHoursOfDay) {
  // 10 and 11 o'clock local in one period, 11 and 12 in the other.
  const std::int64_t ten = kDay + 10 * 3600;
  hour(ten, {stats("a", {1})});
  hour(ten + 3600, {stats("a", {2})});
  hour(ten + 86'400 + 3600, {stats("a", {3})});
  hour(ten + 86'400 + 7200, {stats("a", {4})});
  const auto current = read_operations(*store_, OperationQuery{kAll, kAll, kDay, kDay + 86'400, Breakdown::PerHourOfDay}).value();
  const auto earlier =
      read_operations(*store_, OperationQuery{kAll, kAll, kDay + 86'400, kDay + 2 * 86'400, Breakdown::PerHourOfDay}).value();
  // The second period is merely the comparison side; in this test its hours lie a day later. Hour
  // 11 is common to both, with value 2 on one side and 3 on the other.
  const auto pairs = ops_report::pair_periods(current, earlier);
  EXPECT_FALSE(pairs.whole_periods);
  ASSERT_EQ(pairs.pairs.size(), 1U);
  EXPECT_EQ(pairs.pairs[0].hours, (std::set<int>{11}));
  EXPECT_EQ(pairs.pairs[0].current.max(), 2U);
  EXPECT_EQ(pairs.pairs[0].comparison.max(), 3U);
  OperationsRead before = earlier;
  // Set by hand to act as a read that reached merged days. Pairing then compares whole periods:
  // both values of the current one count, and no hours are listed.
  before.before_watermark = true;
  const auto whole = ops_report::pair_periods(current, before);
  EXPECT_TRUE(whole.whole_periods);
  EXPECT_EQ(whole.pairs[0].current.count(), 2U);
  EXPECT_TRUE(whole.pairs[0].hours.empty());
}

// Rows enough to be folded on several threads: each key's and each hour's
// and day's sketch is the one of its values, whatever the cuts between keys.
TEST(OpsReadFold, ManyRowsFoldAsTheirValuesSay) {
  constexpr int kKeys = 64;
  constexpr int kHoursPerKey = 4'000;
  constexpr std::int64_t kStart = 1'704'067'200;
  // Values differ between keys and repeat every 50 hours, so a row folded into the wrong key or
  // hour changes a sketch.
  const auto value = [](int key, int hour) { return static_cast<std::uint64_t>(100 + key * 7 + hour % 50); };
  PeriodRows rows;
  rows.from = kStart;
  rows.to = kStart + kHoursPerKey * 3600;
  rows.first_hour = kStart;
  // The end of the range is exclusive, but last_hour is the last hour inside it.
  rows.last_hour = rows.to - 3600;
  // The expected sketches are filled value by value on one thread, next to the rows.
  std::map<int, Sketch> by_key;
  std::map<std::int64_t, Sketch> by_hour;
  std::map<std::int64_t, Sketch> by_day;
  for (int key = 0; key < kKeys; ++key) {
    rows.keys.push_back({key + 1, "techlog", "base", "op" + std::to_string(key), "other", "r1"});
    // The range of the key's rows is half-open and is noted before they are added: key 1 has 0 to
    // 4000, key 2 has 4000 to 8000. The rows of a key must therefore stay together.
    rows.hour_keys.push_back({key + 1, rows.hour_rows.size(), rows.hour_rows.size() + kHoursPerKey});
    for (int hour = 0; hour < kHoursPerKey; ++hour) {
      const std::int64_t ts = kStart + hour * 3600;
      Sketch sketch;
      sketch.add(value(key, hour));
      by_key[key].add(value(key, hour));
      by_hour[ts].add(value(key, hour));
      by_day[ops_merge::local_day_start(ts, 0)].add(value(key, hour));
      // The sketch itself goes into the shared pool, and the row keeps the position that append
      // returned.
      rows.hour_rows.push_back({.op_id = key + 1, .ts = ts, .op_count = 1, .sum_us = 1, .sketch_version = kSketchVersion, .sketch_at = 0,
                                .split = {1, 2, 3}, .sketch_size = 0, .sketch = static_cast<std::uint32_t>(rows.sketches.append(std::move(sketch))),
                                .has_split = true, .readable = true});
    }
  }
  const auto read = read_operations(rows, OperationQuery{kAll, kAll, rows.from, rows.to, Breakdown::AllPerHourAndDay});
  ASSERT_EQ(read.records.size(), static_cast<std::size_t>(kKeys));
  for (int key = 0; key < kKeys; ++key) {
    EXPECT_EQ(read.records[key].operation, "op" + std::to_string(key));
    EXPECT_EQ(read.records[key].sketch, by_key[key]);
    // Each row adds 1, 2 and 3, so 4000 rows give 4000, 8000 and 12000.
    EXPECT_EQ(read.records[key].split, (TimeSplit{kHoursPerKey, 2 * kHoursPerKey, 3 * kHoursPerKey}));
  }
  EXPECT_EQ(read.per_hour, by_hour);
  EXPECT_EQ(read.per_day, by_day);
  EXPECT_EQ(read.hours_with_data.size(), static_cast<std::size_t>(kHoursPerKey));
}

}  // namespace
}  // namespace qel_metrics_store::ops_read
