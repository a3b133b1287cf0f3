/*
 * Tests how time is cut into local days under a UTC offset, and how the marks of the day merge are
 * stored and read back. The first tests are plain arithmetic around one UTC midnight; the later
 * ones use a store and its meta table.
 */
#include <gtest/gtest.h>

#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/ops.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

using namespace ops_merge;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::int64_t kMidnight = 1'704'067'200;  // 2024-01-01T00:00Z
constexpr std::int32_t kMoscow = 3 * 3600;
// The half hour matters: midnight at +05:30 is 18:30 UTC, which is not on an hour boundary and is
// rounded up to 19:00.
constexpr std::int32_t kIndia = 5 * 3600 + 1800;

TEST(LocalDays, BoundariesAreLocalMidnightsRoundedUpToAnHour) {
  struct Case {
    std::int32_t offset;
    std::int64_t t;
    std::int64_t start;
    std::int64_t next;
  };
  // For the offset of -1 hour, local midnight is 01:00 UTC. kMidnight is then 23:00 of the day
  // before, so that day began 23 hours earlier and the next begins one hour later.
  const Case cases[] = {
      {0, kMidnight, kMidnight, kMidnight + 86'400},
      {kMoscow, kMidnight, kMidnight - 3 * 3600, kMidnight + 21 * 3600},
      {kMoscow, kMidnight + 21 * 3600, kMidnight + 21 * 3600, kMidnight + 45 * 3600},
      {kIndia, kMidnight, kMidnight - 5 * 3600, kMidnight + 19 * 3600},
      {-3600, kMidnight, kMidnight - 23 * 3600, kMidnight + 3600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_day_start(c.t, c.offset), c.start) << c.offset;
    EXPECT_EQ(next_day_boundary(c.t, c.offset), c.next) << c.offset;
  }
  EXPECT_EQ(local_day_start(INT64_MIN, kMoscow), local_day_start(INT64_MIN, kMoscow));
}

TEST(LocalDays, ShortRemainderJoinsTheFollowingDay) {
  // Days cut at +03:00 up to 21:00 UTC; now at -01:00 the day boundary is 01:00 UTC.
  const std::int64_t watermark = kMidnight + 21 * 3600;
  const DayRange range = day_range(-3600, watermark, watermark);
  // The next boundary is only 4 hours after the watermark, too short for a day of its own, so it
  // is joined to the following 24 hours and makes 28.
  EXPECT_EQ(range, (DayRange{watermark, watermark + 28 * 3600, -3600}));
  // A remainder of 12 hours is long enough to stand as its own range.
  EXPECT_EQ(day_range(0, kMidnight + 12 * 3600, kMidnight + 12 * 3600).end, kMidnight + 86'400);
  // With a watermark of 0 the range starts at the local day that holds the third argument.
  EXPECT_EQ(day_range(kMoscow, 0, kMidnight + 5 * 3600), (DayRange{kMidnight - 3 * 3600, kMidnight + 21 * 3600, kMoscow}));
}

class OpsMarksTest : public testing::StoreTest {};

TEST_F(OpsMarksTest, WeekBoundsEndAtTheDayOfTheInstant) {
  StoreConfig config;
  config.utc_offset_s = 0;
  auto store = open(config);
  const auto bounds = local_week_bounds(store, kMidnight);
  // Nine bounds enclose eight weeks, and the last bound is the start of the day that holds the
  // instant.
  EXPECT_EQ(bounds[8], kMidnight);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(bounds[i + 1] - bounds[i], 7 * 86'400);
}

TEST_F(OpsMarksTest, UnreadableMarksAreLoggedAndIgnored) {
  auto store = open();
  EXPECT_EQ(ops::day_merge_watermark(store).value(), 0);
  // Without a bookmark the largest value comes back, so it sets no limit on the merge.
  EXPECT_EQ(ops::catch_up_bookmark(store, 0).value(), INT64_MAX);
  ASSERT_TRUE(ops::write_day_merge_marks(store, kMidnight, kMoscow));
  EXPECT_EQ(ops::day_merge_watermark(store).value(), kMidnight);
  EXPECT_EQ(store.meta_get("ops_day_merge_utc_offset").value(), "10800");
  ASSERT_TRUE(store.meta_set("ops.history.bookmark", std::to_string(kMidnight + 5 * 3600)));
  // The bookmark at 05:00 is taken back to the start of its day, so a day that is only partly
  // caught up is not merged.
  EXPECT_EQ(ops::catch_up_bookmark(store, 0).value(), kMidnight);
  for (const char* text : {"abc", "", "+"}) {
    // A new capture for each text, so a warning from an earlier round can't satisfy the checks of
    // this one.
    ScopedCapture capture;
    ASSERT_TRUE(store.meta_set("ops.history.bookmark", text));
    ASSERT_TRUE(store.meta_set("ops_day_merge_wm", text));
    EXPECT_EQ(ops::catch_up_bookmark(store, 0).value(), INT64_MAX);
    EXPECT_EQ(ops::day_merge_watermark(store).value(), 0);
    EXPECT_TRUE(capture->contains(Level::Warn, "qel_metrics_store::ops",
                                  "qel-executor: ops catch-up bookmark is not a number, day merge is not bounded by it"));
    EXPECT_TRUE(capture->contains(Level::Warn, "qel_metrics_store::ops",
                                  "qel-executor: day merge watermark is not a number, hour records are kept"));
  }
}

}  // namespace
}  // namespace qel_metrics_store
