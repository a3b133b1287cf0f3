/*
 * Drives the roll-up from raw points through minute and five-minute buckets to hour buckets,
 * against a fresh store for each test. A test writes points or buckets, calls the roll-up with a
 * chosen "now", then compares table rows, watermarks, the report or the logged transaction count.
 * The stop predicate doubles as a hook: the roll-up calls it while it works, so a test can change
 * the store in the middle of a run or cancel it at a known check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qel_metrics_store/rollup.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::int64_t kHour = 1'704'067'200;  // an hour start
const StopPredicate kRollupNever = [] { return false; };

class RollupTest : public testing::StoreTest {
 protected:
  void SetUp() override { store_ = std::make_unique<MetricsStore>(open()); }
  std::int64_t series(const std::string& name) { return ensure_series(*store_, name, "n", "t").value(); }
  void points(std::vector<Point> points) { ASSERT_TRUE(write_points(*store_, points, kHour + 7200)); }
  // Joins minimum, mean, maximum and sample count into one text, so a single comparison covers the
  // whole bucket. Tests expect an empty text where the bucket has no row.
  std::string row(const std::string& table, std::int64_t id, std::int64_t ts) {
    return scalar(*store_, "SELECT min_value || '/' || avg_value || '/' || max_value || '/' || sample_count FROM " + table +
                               " WHERE series_id = " + std::to_string(id) + " AND ts = " + std::to_string(ts));
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(RollupTest, EmptyStoreMovesEachWatermarkToItsStepEnd) {
  ScopedCapture capture;
  // 3725 seconds lie inside the 63rd minute and the 13th five-minute stretch, so the minute step
  // ends at 3720 and the two coarser ones at 3600.
  const auto report = rollup::run(*store_, kHour + 3725, kRollupNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_EQ(*report, RollupReport{});
  EXPECT_EQ(read_rollup_watermark(*store_, Layer::Minute).value(), kHour + 3720);
  EXPECT_EQ(read_rollup_watermark(*store_, Layer::FiveMinute).value(), kHour + 3600);
  EXPECT_EQ(read_rollup_watermark(*store_, Layer::Hour).value(), kHour + 3600);
  const auto event = capture->find(Level::Info, "qel_metrics_store::rollup", "qel-executor: metrics rollup finished");
  ASSERT_TRUE(event);
  // A step with nothing to roll still takes one transaction, hence one for each of the three
  // steps.
  EXPECT_EQ(event->field_text("transactions"), "3");
}

TEST_F(RollupTest, AggregatesCarryMinimumMeanMaximumAndSampleCount) {
  const auto id = series("s");
  points({{id, kHour + 1, 1}, {id, kHour + 20, 2}, {id, kHour + 59, 6}, {id, kHour + 60, 5}, {id, kHour + 70, 5}, {id, kHour + 80, 5}});
  const auto report = rollup::run(*store_, kHour + 3600 + 1, kRollupNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_EQ(row("points_1m", id, kHour), "1.0/3.0/6.0/3");
  // Three samples averaging 3 and three averaging 5 give 24 / 6 = 4. Equal counts would hide a
  // missing weight, which the next test exposes.
  EXPECT_EQ(row("points_5m", id, kHour), "1.0/4.0/6.0/6");
  EXPECT_EQ(row("points_1h", id, kHour), "1.0/4.0/6.0/6");
  EXPECT_EQ(report->minute_buckets, 2U);
  EXPECT_EQ(report->five_minute_buckets, 1U);
  EXPECT_EQ(report->hour_buckets, 1U);
}

TEST_F(RollupTest, FinerAveragesAreWeightedBySampleCount) {
  const auto id = series("s");
  // Weighted, the mean is (2 * 1 + 5 * 3) / 4 = 4.25; a plain mean of the two averages would be
  // 3.5.
  const SeriesBucket minutes[] = {{id, kHour, 2, 2, 2, 1}, {id, kHour + 60, 1, 5, 9, 3}};
  ASSERT_TRUE(write_buckets(*store_, Layer::Minute, minutes));
  // These minutes have no raw points behind them, so the minute watermark is set by hand to mark
  // them as already rolled.
  ASSERT_TRUE(write_rollup_watermark(*store_, Layer::Minute, kHour + 3600));
  ASSERT_TRUE(rollup::run(*store_, kHour + 3600, kRollupNever));
  EXPECT_EQ(row("points_5m", id, kHour), "1.0/4.25/9.0/4");
}

TEST_F(RollupTest, TheFillingBucketIsLeftForTheNextCall) {
  const auto id = series("s");
  points({{id, kHour + 10, 1}});
  ASSERT_TRUE(rollup::run(*store_, kHour + 50, kRollupNever));
  EXPECT_EQ(row("points_1m", id, kHour), "");
  // A bucket's end is exclusive: at exactly 60 seconds the first minute is complete and gets
  // rolled.
  ASSERT_TRUE(rollup::run(*store_, kHour + 60, kRollupNever));
  EXPECT_EQ(row("points_1m", id, kHour), "1.0/1.0/1.0/1");
}

TEST_F(RollupTest, ManySeriesGoInChunksOfEight) {
  for (const int count : {8, 9, 20}) {
    // Clearing meta drops the watermarks too, so the same minute is rolled afresh for each count.
    exec(*store_, "DELETE FROM points_raw; DELETE FROM points_1m; DELETE FROM meta;");
    std::vector<Point> batch;
    for (int i = 0; i < count; ++i) batch.push_back({series("s" + std::to_string(i)), kHour + 5, 1.0 * i});
    points(batch);
    ScopedCapture capture;
    const auto report = rollup::run(*store_, kHour + 60, kRollupNever);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->minute_buckets, static_cast<std::uint64_t>(count));
    // Rounds up: 8 series make one chunk, 9 make two and 20 make three, for 5, 6 and 7
    // transactions in total.
    const std::size_t chunks = (count + 7) / 8;
    // The minute's first transaction and its chunks, then the empty rest of
    // the step and the two other steps.
    EXPECT_EQ(capture->find(Level::Info, "qel_metrics_store::rollup", "qel-executor: metrics rollup finished")->field_text("transactions"),
              std::to_string(1 + chunks + 1 + 2))
        << count;
  }
}

TEST_F(RollupTest, SourceThatKeepsChangingFailsAfterThreeAttempts) {
  const auto id = series("s");
  points({{id, kHour + 5, 1}});
  int calls = 0;
  // The call number is the stored value, so each replacement of the same point really differs from
  // the last.
  const StopPredicate writer = [&] {
    // A point into the bucket being rolled, each time the roll-up asks.
    if (++calls > 1) exec(*store_, "INSERT OR REPLACE INTO points_raw VALUES (" + std::to_string(id) + ", " + std::to_string(kHour + 6) + ", " + std::to_string(calls) + ")");
    return false;
  };
  const auto report = rollup::run(*store_, kHour + 60, writer);
  ASSERT_FALSE(report);
  EXPECT_EQ(to_string(report.error()), "rollup source points_raw kept changing after 3 attempts");
}

TEST_F(RollupTest, LoweredWatermarkMakesThePassRepeat) {
  const auto id = series("s");
  points({{id, kHour + 65, 1}});
  ASSERT_TRUE(rollup::run(*store_, kHour + 120, kRollupNever));
  // Moved back by a writer between the first transaction and the chunks.
  int calls = 0;
  const StopPredicate lowering = [&] {
    // Testing for equality lowers the watermark just once; doing it at every later check would
    // keep undoing the pass.
    if (++calls == 4) exec(*store_, "UPDATE meta SET value = '" + std::to_string(kHour) + "' WHERE key = 'rollup_wm_points_1m'");
    return false;
  };
  // The point lies past the first run's watermark of 120 seconds, so the second run has a bucket
  // to roll when the watermark moves.
  exec(*store_, "INSERT INTO points_raw VALUES (" + std::to_string(id) + ", " + std::to_string(kHour + 130) + ", 3)");
  const auto report = rollup::run(*store_, kHour + 240, lowering);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_EQ(row("points_1m", id, kHour + 120), "3.0/3.0/3.0/1");
  EXPECT_EQ(read_rollup_watermark(*store_, Layer::Minute).value(), kHour + 240);
}

TEST_F(RollupTest, StopBeforeTheSecondStepKeepsTheMinutes) {
  const auto id = series("s");
  points({{id, kHour + 5, 1}});
  int calls = 0;
  // The first four checks let the minute step commit; the fifth cancels before any five-minute
  // bucket is written, and the committed minutes stay.
  const auto report = rollup::run(*store_, kHour + 3600, [&] { return ++calls > 4; });
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), MetricsStoreError::Kind::Cancelled);
  EXPECT_EQ(row("points_1m", id, kHour), "1.0/1.0/1.0/1");
  EXPECT_EQ(row("points_5m", id, kHour), "");
}

TEST_F(RollupTest, RewrittenMinutesBelowTheNextWatermarkReachTheHour) {
  const auto id = series("s");
  points({{id, kHour + 5, 1}});
  ASSERT_TRUE(rollup::run(*store_, kHour + 3600, kRollupNever));
  EXPECT_EQ(row("points_1h", id, kHour), "1.0/1.0/1.0/1");
  // A late point lowers the watermarks; the next call rolls it through.
  points({{id, kHour + 7, 3}});
  // "Now" is the same as in the first run, so no step's end has moved and only lowered watermarks
  // give this call work. The hour then averages 1 and 3 to 2.
  ASSERT_TRUE(rollup::run(*store_, kHour + 3600, kRollupNever));
  EXPECT_EQ(row("points_1h", id, kHour), "1.0/2.0/3.0/2");
}

}  // namespace
}  // namespace qel_metrics_store
