#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qel_metrics_store/write.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::int64_t kNow = 1'704'067'200;

class WriteTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = std::make_unique<MetricsStore>(open());
    series_ = ensure_series(*store_, "cpu.total", "%", "os_counters").value();
  }
  std::string watermarks() {
    return scalar(*store_, "SELECT group_concat(key || '=' || value, ',') FROM (SELECT * FROM meta WHERE key GLOB 'rollup_wm_*' ORDER BY key)");
  }
  std::unique_ptr<MetricsStore> store_;
  std::int64_t series_ = 0;
};

TEST_F(WriteTest, EnsureSeriesKeepsTheIdAndTakesTheLatestUnit) {
  EXPECT_EQ(ensure_series(*store_, "cpu.total", "ratio", "os_counters").value(), series_);
  EXPECT_EQ(scalar(*store_, "SELECT unit FROM series"), "ratio");
  EXPECT_NE(ensure_series(*store_, "cpu.total", "%", "other").value(), series_);
}

TEST_F(WriteTest, NonFinitePointRefusesTheWholeCall) {
  std::vector<Point> points;
  for (int i = 0; i < 1000; ++i) points.push_back({series_, kNow - i, 1.0});
  points[500].value = std::nan("");
  const auto written = write_points(*store_, points, kNow);
  ASSERT_FALSE(written);
  EXPECT_EQ(to_string(written.error()),
            "validation error: point for series " + std::to_string(series_) + " at " + std::to_string(kNow - 500) +
                " is not a finite number");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM points_raw"), "0");
}

TEST_F(WriteTest, LaterOfTwoEqualPointsWinsAndTheEventCountsThem) {
  ScopedCapture capture;
  const std::vector<Point> points{{series_, kNow, 1.0}, {series_, kNow - 10, 3.0}, {series_, kNow, 2.0}};
  ASSERT_TRUE(write_points(*store_, points, kNow));
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(value) FROM (SELECT value FROM points_raw ORDER BY ts)"), "3.0,2.0");
  const auto event = capture->find(Level::Info, "qel_metrics_store::write", "qel-executor: metrics points written in short transactions");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("points"), "3");
  EXPECT_EQ(event->field_text("transactions"), "1");
}

TEST_F(WriteTest, EmptyCallWritesNothingAndLogsNothing) {
  ScopedCapture capture;
  ASSERT_TRUE(write_points(*store_, {}, kNow));
  EXPECT_TRUE(capture->with_target("qel_metrics_store::write").empty());
}

TEST_F(WriteTest, LatePointsLowerTheWatermarksAndCurrentOnesMarkTheirMinute) {
  const std::int64_t minute = kNow - kNow % 60;
  for (Layer layer : {Layer::Minute, Layer::FiveMinute, Layer::Hour}) {
    ASSERT_TRUE(write_rollup_watermark(*store_, layer, minute));
  }
  const Point current{series_, minute + 5, 1.0};
  ASSERT_TRUE(write_points(*store_, std::span(&current, 1), kNow));
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM meta WHERE key = 'rollup_revision_points_raw_" + std::to_string(minute) + "'"), "1");
  const Point late{series_, kNow - 600, 1.0};
  ASSERT_TRUE(write_points(*store_, std::span(&late, 1), kNow));
  const std::int64_t t = kNow - 600;
  EXPECT_EQ(watermarks(), "rollup_wm_points_1h=" + std::to_string(std::min(minute, t - t % 3600)) +
                              ",rollup_wm_points_1m=" + std::to_string(t - t % 60) +
                              ",rollup_wm_points_5m=" + std::to_string(t - t % 300));
}

TEST_F(WriteTest, PointsOlderThanTheRawRetentionMoveNoWatermark) {
  ASSERT_TRUE(write_rollup_watermark(*store_, Layer::Minute, kNow));
  const Point old{series_, kNow - 3 * 86'400, 1.0};
  ASSERT_TRUE(write_points(*store_, std::span(&old, 1), kNow));
  EXPECT_EQ(watermarks(), "rollup_wm_points_1m=" + std::to_string(kNow));
}

TEST_F(WriteTest, ExhaustedBudgetSplitsTheBatch) {
  StoreConfig config;
  config.write_budget = std::chrono::milliseconds(0);
  auto store = MetricsStore::open(dir_.path() / "other.sqlite", config, clock_);
  const auto id = ensure_series(*store, "s", "n", "t").value();
  ScopedCapture capture;
  const std::vector<Point> points{{id, 10, 1}, {id, 20, 2}, {id, 30, 3}};
  ASSERT_TRUE(write_points(*store, points, kNow));
  EXPECT_EQ(capture->find(Level::Info, "qel_metrics_store::write", "qel-executor: metrics points written in short transactions")
                ->field_text("transactions"),
            "3");
}

TEST_F(WriteTest, BucketsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    Layer layer;
    SeriesBucket bucket;
    std::string error;
  };
  const std::string id = std::to_string(series_);
  const Case cases[] = {
      {Layer::Raw, {series_, 60, 1, 1, 1, 1}, "raw layer has no min/avg/max columns; use write_points"},
      {Layer::Hour, {series_, 7260, 1, 1, 1, 1}, "bucket for series " + id + " at 7260 is not aligned to the 3600 s layer step"},
      {Layer::Minute, {series_, 60, 1, INFINITY, 1, 1}, "bucket for series " + id + " at 60 is not a finite number"},
      {Layer::Minute, {series_, 60, 1, 1, 1, 0}, "bucket for series " + id + " at 60 has non-positive sample count"},
  };
  for (const Case& c : cases) {
    const SeriesBucket buckets[] = {{series_, 0, 1, 1, 1, 1}, c.bucket};
    const auto written = write_buckets(*store_, c.layer, buckets);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), c.error);
  }
  EXPECT_EQ(scalar(*store_, "SELECT (SELECT count(*) FROM points_1m) + (SELECT count(*) FROM points_1h)"), "0");
  const SeriesBucket hour{series_, 7200, 1, 2, 3, 4};
  ASSERT_TRUE(write_buckets(*store_, Layer::Hour, std::span(&hour, 1)));
  EXPECT_EQ(scalar(*store_, "SELECT min_value || avg_value || max_value || sample_count FROM points_1h"), "1.02.03.04");
}

TEST_F(WriteTest, WatermarkThatIsNotANumberReadsAsZero) {
  for (const char* text : {"abc", " 5", "", "+"}) {
    ASSERT_TRUE(store_->meta_set("rollup_wm_points_5m", text));
    EXPECT_EQ(read_rollup_watermark(*store_, Layer::FiveMinute).value(), 0) << text;
  }
}

}  // namespace
}  // namespace qel_metrics_store
