/*
 * Tests how the free-space history of a disk is read back from the metrics store and judged
 * complete enough for a window. A saved target record decides since when the history belongs to
 * the current target; read_counter_points then collects points from that moment, taking older
 * stretches from coarser layers. store_covers_disk_window joins both steps for a store file given
 * by path. The fixture fills raw points with value 1 and buckets with value 2, so a result shows
 * which layer it came from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "qel_exec_history/collector/disk_window.hpp"
#include "qel_metrics_store/write.hpp"

namespace qel_exec_history::collector::disk_window {
namespace {

// A whole multiple of 3600, so kNow minus whole hours falls on a minute and five-minute bucket
// start and the expected timestamps are exact.
constexpr std::int64_t kNow = 1'704'067'200;
constexpr std::int64_t kHour = 3600;
constexpr const char* kKey = "disk.1c_D.free";

store::DiskTarget target(std::optional<std::uint64_t> hours = 24) {
  return {.key = kKey, .path = "D:\\logs", .mountpoint = "D:\\", .total_mb = 1000, .history_hours = hours,
          .profile_fingerprint = "fp"};
}

class DiskWindowTest : public testing::StoreTest {
 protected:
  void SetUp() override { store_.emplace(open_store()); }
  ms::MetricsStore& db() { return *store_; }
  std::int64_t series() { return ms::ensure_series(db(), kKey, "МБ", store::kSeriesSource).value(); }
  // The range is half-open: with step 10 and to equal to kNow the last point is at kNow - 10.
  void raw(std::int64_t from, std::int64_t to, std::int64_t step) {
    std::vector<ms::Point> points;
    const std::int64_t id = series();
    for (std::int64_t t = from; t < to; t += step) points.push_back({.series_id = id, .ts = t, .value = 1});
    ASSERT_TRUE(ms::write_points(db(), points, kNow));
  }
  void buckets(ms::Layer layer, std::int64_t from, std::int64_t to) {
    std::vector<ms::SeriesBucket> rows;
    const std::int64_t id = series();
    const std::int64_t width = ms::width_of(layer);
    for (std::int64_t t = from; t < to; t += width) {
      rows.push_back({.series_id = id, .ts = t, .min_value = 2, .avg_value = 2, .max_value = 2, .sample_count = 1});
    }
    ASSERT_TRUE(ms::write_buckets(db(), layer, rows));
  }
  // Writes the record under the same meta key that read_disk_window looks up, replacing the one
  // from the previous case.
  void save_record(std::string_view text) {
    ASSERT_TRUE(db().meta_set(std::string("techlog.disk.target.") + kKey, text));
  }
  std::optional<ms::MetricsStore> store_;
};

TEST_F(DiskWindowTest, OnlyAMatchingRecordGivesItsSince) {
  // With no record the history starts now, which means that nothing older may be used.
  EXPECT_EQ(read_disk_window(db(), target(), kNow).value(), kNow);
  const std::string since = std::to_string(kNow - 100 * kHour);
  struct Case {
    std::string record;
    std::optional<std::uint64_t> hours;
    std::int64_t expected;
  };
  // Path, hours and fingerprint must all match, and since must be an integer that fits 64 signed
  // bits: 1.5 and 9223372036854775808, one above the maximum, both fall back to kNow. Null hours
  // match only a target without hours, so 48 against no hours is a mismatch.
  const std::vector<Case> cases = {
      {store::disk_moment_details(target(), kNow - 100 * kHour), 24, kNow - 100 * kHour},
      {"not json", 24, kNow},
      {R"({"path":"E:\\logs","history_hours":24,"profile_fingerprint":"fp","since":)" + since + "}", 24, kNow},
      {R"({"path":"D:\\logs","history_hours":48,"profile_fingerprint":"fp","since":)" + since + "}", 24, kNow},
      {R"({"path":"D:\\logs","history_hours":48,"profile_fingerprint":"fp","since":)" + since + "}", std::nullopt, kNow},
      {R"({"path":"D:\\logs","history_hours":null,"profile_fingerprint":"fp","since":)" + since + "}", std::nullopt,
       kNow - 100 * kHour},
      {R"({"path":"D:\\logs","history_hours":24,"profile_fingerprint":"other","since":)" + since + "}", 24, kNow},
      {R"({"path":"D:\\logs","history_hours":24,"profile_fingerprint":"fp","since":1.5})", 24, kNow},
      {R"({"path":"D:\\logs","history_hours":24,"profile_fingerprint":"fp","since":9223372036854775808})", 24, kNow},
      {R"(["D:\\logs"])", 24, kNow},
  };
  for (const auto& c : cases) {
    save_record(c.record);
    EXPECT_EQ(read_disk_window(db(), target(c.hours), kNow).value(), c.expected) << c.record;
  }
}

TEST_F(DiskWindowTest, FuturePointEmptiesTheWindow) {
  // The last points lie at kNow and kNow + 10. The one ahead of the clock discards the whole
  // window, not just itself.
  raw(kNow - 2 * kHour, kNow + 20, 10);
  EXPECT_TRUE(read_counter_points(db(), kKey, 24 * kHour, 0, kNow).value().empty());
  // A key without a series gives an empty result, not an error.
  EXPECT_TRUE(read_counter_points(db(), "disk.1c_E.free", 24 * kHour, 0, kNow).value().empty());
}

TEST_F(DiskWindowTest, RawDayWithItsSeed) {
  raw(kNow - 48 * kHour, kNow, 10);
  const auto points = read_counter_points(db(), kKey, 24 * kHour, kNow - 49 * kHour, kNow).value();
  // 360 points an hour for 24 hours, plus one seed: the last point before the window start, which
  // tells the value the window opens with.
  ASSERT_EQ(points.size(), 1u + 24 * 360);
  EXPECT_EQ(points.front().ts, kNow - 24 * kHour - 10);
  EXPECT_EQ(points[1].ts, kNow - 24 * kHour);
  EXPECT_EQ(points.back().ts, kNow - 10);
  EXPECT_TRUE(thresholds_watch::window_covered(points, kNow, 24 * kHour));
  // A later since cuts both the seed and the window.
  const auto later = read_counter_points(db(), kKey, 24 * kHour, kNow - kHour, kNow).value();
  ASSERT_EQ(later.size(), 360u);
  EXPECT_EQ(later.front().ts, kNow - kHour);
}

TEST_F(DiskWindowTest, OlderPartsComeFromTheCoarserLayers) {
  raw(kNow - 48 * kHour, kNow, 10);
  buckets(ms::Layer::Minute, kNow - 14 * 24 * kHour, kNow);
  buckets(ms::Layer::FiveMinute, kNow - 60 * 24 * kHour, kNow);
  const auto three_days = read_counter_points(db(), kKey, 72 * kHour, 0, kNow).value();
  EXPECT_EQ(three_days.front().ts, kNow - 72 * kHour - 60);  // the seed from the minute layer
  EXPECT_EQ(three_days.front().free_mb, 2);
  EXPECT_EQ(three_days[1].ts, kNow - 72 * kHour);
  // One seed, 24 hours of minute buckets (1440) and the latest 48 hours of raw points (17280) make
  // 18721. Each stretch comes from one layer, so overlapping layers add no duplicates.
  EXPECT_EQ(three_days.size(), 1u + 24 * 60 + 48 * 360);
  EXPECT_TRUE(thresholds_watch::window_covered(three_days, kNow, 72 * kHour));

  const std::int64_t twenty_days = 20 * 24 * kHour;
  // Twenty days reach past the 14 days of minute buckets, so the oldest part can come only from
  // the five-minute layer.
  const auto long_window = read_counter_points(db(), kKey, twenty_days, 0, kNow).value();
  EXPECT_EQ(long_window[1].ts, kNow - twenty_days);
  EXPECT_EQ(long_window[1].free_mb, 2);
  EXPECT_TRUE(thresholds_watch::window_covered(long_window, kNow, twenty_days));
}

TEST_F(DiskWindowTest, CoverageOfAStoreFile) {
  // A missing file or a folder in its place means "not covered", not an error.
  EXPECT_FALSE(store_covers_disk_window(dir_.path() / "missing.sqlite", target(), kNow, clock_).value());
  EXPECT_FALSE(store_covers_disk_window(dir_.path(), target(), kNow, clock_).value());
  raw(kNow - 30 * kHour, kNow, 60);
  save_record(store::disk_moment_details(target(std::nullopt), kNow - 40 * kHour));
  EXPECT_TRUE(store_covers_disk_window(store_path(), target(std::nullopt), kNow, clock_).value());
  // A history of 0 hours is a window of 24 but no longer matches the record saved without hours.
  EXPECT_FALSE(store_covers_disk_window(store_path(), target(0), kNow, clock_).value());
  // 48 hours fail twice over: the record does not match, so the history would start now, and the
  // points go back only 30 hours.
  EXPECT_FALSE(store_covers_disk_window(store_path(), target(48), kNow, clock_).value());
}

}  // namespace
}  // namespace qel_exec_history::collector::disk_window
