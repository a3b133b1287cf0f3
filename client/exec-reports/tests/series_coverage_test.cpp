/*
 * Checks how report blocks read hourly series and how they work out where data is missing. The
 * reading test writes series and hour buckets into a real store, then passes the catalog to the
 * reader and the reader's result to the helpers for times and references. The coverage tests need
 * no store: they give plain times or per-series gaps to the functions and compare the resulting
 * ranges. Ranges are in Unix seconds or small made-up numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture_store.hpp"
#include "qel_exec_reports/reports/blocks/series.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace blocks = reports::blocks;
using reports::CoverageGap;

// Four keys are asked for and three come back, in the order asked: the unknown name is dropped,
// while a known series without points stays with an empty list.
TEST(BlockSeries, ReadsKnownKeysInOrderAndTheLaterSourceOfOneName) {
  Rig rig;
  const auto a = must(ms::ensure_series(*rig.store, "eventlog.А.jobs_started", "", "eventlog"));
  // Shares its name with `b` but has another source. The series registered later wins, so the 9s
  // written here must not show up.
  const auto shadowed = must(ms::ensure_series(*rig.store, "techlog.А.active_users", "", "eventlog"));
  const auto b = must(ms::ensure_series(*rig.store, "techlog.А.active_users", "", "techlog"));
  const auto empty = must(ms::ensure_series(*rig.store, "eventlog.Б.jobs_started", "", "eventlog"));
  (void)empty;
  const std::vector<ms::SeriesBucket> buckets{{a, kNow - 7200, 1, 2, 3, 1},
                                              {a, kNow - 3600, 4, 5, 6, 1},
                                              {shadowed, kNow - 3600, 9, 9, 9, 1},
                                              {b, kNow - 3600, 3.5, 3.5, 3.5, 1}};
  must(ms::write_buckets(*rig.store, ms::Layer::Hour, buckets));
  const auto catalog = blocks::read_catalog(*rig.store);
  ASSERT_TRUE(catalog);
  const auto read = blocks::read_hourly_points(
      *rig.store, *catalog, {"eventlog.А.jobs_started", "нет.такого", "techlog.А.active_users", "eventlog.Б.jobs_started"},
      kNow - 86400, kNow);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0].key, "eventlog.А.jobs_started");
  EXPECT_EQ((*read)[0].points, (std::vector<ms::LayerPoint>{{kNow - 7200, 1, 2, 3}, {kNow - 3600, 4, 5, 6}}));
  EXPECT_EQ((*read)[1].series_id, b);
  EXPECT_EQ((*read)[1].points.at(0).avg_value, 3.5);
  EXPECT_TRUE((*read)[2].points.empty());
  // Times are joined series by series without removing duplicates, so `kNow - 3600` appears twice.
  EXPECT_EQ(blocks::point_times(*read), (std::vector<std::int64_t>{kNow - 7200, kNow - 3600, kNow - 3600}));
  // The series without points gets no reference. The bounds 10 and 20 are copied as given, with
  // the hourly step added.
  EXPECT_EQ(blocks::series_ref_texts(*read, 10, 20),
            (std::vector<std::string>{"qel-metrics:" + std::to_string(a) + ":10:20:3600",
                                      "qel-metrics:" + std::to_string(b) + ":10:20:3600"}));
}

// An even count takes the mean of the two middle values: 1, 2, 3, 4 gives 2.5. An empty list has
// no median.
TEST(BlockSeries, MedianInTotalOrder) {
  const std::pair<std::vector<double>, std::optional<double>> cases[] = {
      {{3, 1, 2}, 2.0}, {{4, 1, 3, 2}, 2.5}, {{}, std::nullopt}, {{7}, 7.0}, {{-0.0, 5, 0.0}, 0.0}};
  for (const auto& [values, median] : cases) EXPECT_EQ(blocks::median(values), median);
  // Not-a-number sorts to the end instead of breaking the order.
  EXPECT_EQ(blocks::median({std::nan(""), 1, 2}), 2.0);
}

TEST(BlockCoverage, GapsAreWholeHoursWithoutData) {
  // A whole number of days, so `h` falls on an hour boundary and the offsets below are easy to
  // read as hours.
  const std::int64_t h = 20'000 * 86400;
  struct Case {
    std::int64_t from, to;
    std::vector<std::int64_t> times;
    std::vector<CoverageGap> gaps;
  };
  // A point fills the whole hour it falls in: one at `h + 3605` covers `h + 3600` to `h + 7200`,
  // leaving a gap on each side. The 401-day period comes back as a single gap even though it has a
  // point at `h`, and so does the widest possible range.
  const Case cases[] = {
      {h, h + 4 * 3600, {}, {{h, h + 4 * 3600}}},
      {h, h + 4 * 3600, {h + 3600 + 5}, {{h, h + 3600}, {h + 7200, h + 4 * 3600}}},
      // The first gap is clipped to the period; the unfinished last hour is no gap.
      {h + 600, h + 3 * 3600 + 600, {h + 3600}, {{h + 600, h + 3600}, {h + 7200, h + 3 * 3600}}},
      {h, h + 3600, {h}, {}},
      {h, h, {}, {}},
      {h, h + 401 * 86400, {h}, {{h, h + 401 * 86400}}},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), {}, {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}}},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::block::coverage_gaps(c.from, c.to, c.times), c.gaps) << c.from - h;
}

// A block's gaps are the holes after its recording began: each series'
// own start is a hole among the others', the stretch before the first
// start none at all, and a block without a point has the whole period.
TEST(BlockCoverage, GapsStartWhereTheFirstSeriesBeganRecording) {
  using reports::block::RecordedGaps;
  const std::vector<ms::Gap> stopped{{300, 1000}};
  const std::vector<ms::Gap> none;
  const std::vector<ms::Gap> empty{{0, 1000}};
  struct Case {
    std::string name;
    std::vector<RecordedGaps> reads;
    std::vector<CoverageGap> gaps;
    std::int64_t recorded_from;
  };
  // In the second case the first series is missing from 300 to 1000 and the other until 600, so
  // both are missing only from 300 to 600. A series without points gives the period's end, 1000,
  // as its start and changes nothing beside a recorded one; alone, it leaves the whole period as a
  // gap and `recorded_from` at 0.
  const std::vector<Case> cases = {
      {"one series begun at 100", {{none, 100}}, {}, 100},
      {"one stopped at 300, one begun at 600", {{stopped, 100}, {none, 600}}, {{300, 600}}, 100},
      {"a series without points beside one begun at 100", {{empty, 1000}, {none, 100}}, {}, 100},
      {"no point at all", {{empty, 1000}}, {{0, 1000}}, 0},
  };
  for (const auto& c : cases) {
    const auto coverage = reports::block::recorded_coverage(0, 1000, c.reads);
    EXPECT_EQ(coverage.gaps, c.gaps) << c.name;
    EXPECT_EQ(coverage.recorded_from, c.recorded_from) << c.name;
  }
}

}  // namespace
}  // namespace qel_exec_reports::testing
