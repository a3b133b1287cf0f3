/*
 * Merges hour records of operations into local days and checks the day rows, the watermark and the
 * logged events. Tests write hours through the normal write path, run merge_days up to a cut and
 * read ops_1d directly. The watermark is the end of the merged stretch: it moves over complete
 * days and stays put when a merge fails or is stopped. The stop predicate doubles as a hook,
 * letting a test change the hours while a merge is running.
 */
#include <gtest/gtest.h>

#include "ops_fixture.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/ops.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::ops_merge {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using testing::hour_of;
using testing::stats;

constexpr std::int64_t kDay = 1'704'067'200 - 3 * 3600;  // a local midnight at +03:00
constexpr std::int32_t kMoscow = 3 * 3600;
const StopPredicate kNever = [] { return false; };

// The store runs at a fixed +03:00 offset, so day borders fall on kDay plus multiples of 24 hours.
class DayMergeTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreConfig config;
    config.utc_offset_s = kMoscow;
    store_ = std::make_unique<MetricsStore>(open(config));
  }
  void hour(std::int64_t ts, std::vector<OperationHourStats> operations) {
    ASSERT_TRUE(ops_write::write_operation_hour(*store_, hour_of(ts, std::move(operations))));
  }
  std::string days() {
    // Each day row reads hours since kDay, operation, count and sum: "24:a=1/1" is one call of 1
    // us on the second day.
    return scalar(*store_, "SELECT group_concat(line, ',') FROM (SELECT ((d.ts - " + std::to_string(kDay) +
                               ") / 3600) || ':' || k.operation || '=' || d.op_count || '/' || d.sum_us AS line "
                               "FROM ops_1d d JOIN ops_keys k ON k.id = d.op_id ORDER BY d.ts, k.operation)");
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(DayMergeTest, CompleteDaysBeforeTheCutAreFoldedOldestFirst) {
  hour(kDay + 10 * 3600, {stats("a", {10, 20}), stats("b", {5})});
  hour(kDay + 11 * 3600, {stats("a", {30})});
  hour(kDay + 30 * 3600, {stats("a", {1})});
  ScopedCapture capture;
  // The cut at 50 hours lies inside the third day, so two days are complete and the watermark
  // stops at 48. Operation a has two hours on the first day, which fold into 3 calls and 60 us.
  const auto rows = merge_days(*store_, kDay + 50 * 3600, kNever);
  ASSERT_TRUE(rows) << to_string(rows.error());
  EXPECT_EQ(*rows, 3U);
  EXPECT_EQ(days(), "0:a=3/60,0:b=1/5,24:a=1/1");
  EXPECT_EQ(ops::day_merge_watermark(*store_).value(), kDay + 48 * 3600);
  // The offset is stored with the merge, since the day borders depend on it.
  EXPECT_EQ(store_->meta_get("ops_day_merge_utc_offset").value(), "10800");
  const auto event = capture->find(Level::Info, "qel_metrics_store::ops_merge", "qel-executor: operation hours merged into days");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("days"), "2");
  // Hours of merged days are now refused.
  EXPECT_EQ(ops_write::write_operation_hour(*store_, hour_of(kDay + 3600, {stats("a", {1})})).value().operations, 0U);
}

TEST_F(DayMergeTest, BookmarkKeepsItsDayAndLaterOnesUnmerged) {
  hour(kDay + 10 * 3600, {stats("a", {10})});
  hour(kDay + 30 * 3600, {stats("a", {1})});
  // The bookmark lies in the second day. That day stays unmerged although the cut at 100 hours is
  // far beyond it, so the watermark stops at 24.
  ASSERT_TRUE(store_->meta_set("ops.history.bookmark", std::to_string(kDay + 30 * 3600)));
  ASSERT_TRUE(merge_days(*store_, kDay + 100 * 3600, kNever));
  EXPECT_EQ(days(), "0:a=1/10");
  EXPECT_EQ(ops::day_merge_watermark(*store_).value(), kDay + 24 * 3600);
}

TEST_F(DayMergeTest, EmptyStretchMovesTheWatermarkWithoutRows) {
  ScopedCapture capture;
  // Days without data count as merged as well; otherwise the watermark would stick at the first
  // gap.
  EXPECT_EQ(merge_days(*store_, kDay + 50 * 3600, kNever).value(), 0U);
  EXPECT_EQ(ops::day_merge_watermark(*store_).value(), kDay + 48 * 3600);
  EXPECT_FALSE(capture->contains(Level::Info, "qel_metrics_store::ops_merge", "qel-executor: operation hours merged into days"));
}

TEST_F(DayMergeTest, UnreadableSketchKeepsTheTotalsAndSplitNeedsEveryHour) {
  auto with_split = stats("a", {10});
  with_split.sql_us = 3;
  with_split.active_users = 5;
  auto without = stats("a", {20});
  without.active_users = 7;
  hour(kDay, {with_split});
  hour(kDay + 3600, {without});
  // Makes the second hour's sketch unreadable while its totals stay intact.
  exec(*store_, "UPDATE ops_1h SET sketch_version = 2 WHERE ts = " + std::to_string(kDay + 3600));
  ScopedCapture capture;
  ASSERT_TRUE(merge_days(*store_, kDay + 30 * 3600, kNever));
  // Both calls are counted. The SQL time is NULL because one hour lacks it and a partial sum would
  // look complete. Active users are 7 and not 12, since the same user may appear in both hours.
  EXPECT_EQ(scalar(*store_, "SELECT op_count || '/' || coalesce(sql_us, '-') || '/' || active_users FROM ops_1d"), "2/-/7");
  const auto warned = capture->find(Level::Warn, "qel_metrics_store::ops_merge",
                                    "qel-executor: operation hour sketch is unreadable, the day keeps its totals but not its buckets");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->field_text("reason"), "unknown sketch_version 2");
  EXPECT_EQ(Sketch::decode(std::vector<std::uint8_t>{}).has_value(), false);
}

TEST_F(DayMergeTest, HoursChangedDuringTheMergeRestartTheDay) {
  hour(kDay, {stats("a", {10})});
  int calls = 0;
  ScopedCapture capture;
  // Changes the hour once, during the first attempt. The merge has to notice and start the day
  // again, or the day row would keep the old 1/10.
  const StopPredicate writer = [&] {
    if (++calls == 1) exec(*store_, "UPDATE ops_1h SET op_count = 2, sum_us = 20");
    return false;
  };
  ASSERT_TRUE(merge_days(*store_, kDay + 30 * 3600, writer));
  EXPECT_EQ(days(), "0:a=2/20");
  const auto restarted = capture->find(Level::Info, "qel_metrics_store::ops_merge",
                                       "qel-executor: operation hours changed during their day merge, day restarted");
  ASSERT_TRUE(restarted);
  // Attempts count from 0.
  EXPECT_EQ(restarted->field_text("attempt"), "0");
}

TEST_F(DayMergeTest, DayThatKeepsChangingIsReportedAsAFailure) {
  hour(kDay, {stats("a", {10})});
  int calls = 0;
  ScopedCapture capture;
  // Writes new values at each call, 2/20 and then 3/30, so no attempt finds the hours as it read
  // them.
  const StopPredicate writer = [&] {
    ++calls;
    exec(*store_, "UPDATE ops_1h SET op_count = " + std::to_string(calls + 1) + ", sum_us = " + std::to_string(10 * calls + 10));
    return false;
  };
  const auto rows = merge_days(*store_, kDay + 30 * 3600, writer);
  ASSERT_FALSE(rows);
  EXPECT_EQ(to_string(rows.error()), "rollup source ops_1h kept changing after 3 attempts");
  EXPECT_TRUE(capture->contains(Level::Warn, "qel_metrics_store::ops",
                                "qel-executor: operation day merge failed, hour records of unmerged days are kept"));
  // The watermark has not moved, so the hours still count as unmerged and a later run can take
  // them.
  EXPECT_EQ(ops::day_merge_watermark(*store_).value(), 0);
}

TEST_F(DayMergeTest, StopBeforeTheSecondChunkKeepsTheFirstAndTheWatermark) {
  std::vector<OperationHourStats> many;
  // Forty operations are more than one chunk of 32 rows.
  for (int i = 0; i < 40; ++i) many.push_back(stats("op" + std::to_string(100 + i), {1}));
  hour(kDay, many);
  int calls = 0;
  // The predicate lets the first call pass and stops at the second.
  const auto rows = merge_days(*store_, kDay + 30 * 3600, [&] { return ++calls > 1; });
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind(), MetricsStoreError::Kind::Cancelled);
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM ops_1d"), "32");
  EXPECT_EQ(ops::day_merge_watermark(*store_).value(), 0);
  // The next run returns 40 and not the remaining 8: the day is done again from its start, over
  // the rows already there.
  EXPECT_EQ(merge_days(*store_, kDay + 30 * 3600, kNever).value(), 40U);
}

TEST_F(DayMergeTest, RowsOfAnOlderOffsetInsideTheRangeAreDropped) {
  hour(kDay, {stats("a", {10})});
  // One hour past local midnight is no day start at the present offset. Left in place, the row
  // would count next to the proper day row.
  exec(*store_, "INSERT INTO ops_1d (op_id, ts, op_count, sum_us, min_us, max_us, sketch, sketch_version) "
                "SELECT id, " + std::to_string(kDay + 3600) + ", 1, 1, 1, 1, x'010000', 1 FROM ops_keys");
  ASSERT_TRUE(merge_days(*store_, kDay + 30 * 3600, kNever));
  EXPECT_EQ(days(), "0:a=1/10");
}

}  // namespace
}  // namespace qel_metrics_store::ops_merge
