#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>

#include "qel_metrics_store/rollup.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/write.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::series_read {
namespace {

TEST(LayerChoice, StepsPickTheirLayer) {
  const std::pair<std::int64_t, Layer> cases[] = {{-5, Layer::Raw}, {0, Layer::Raw}, {59, Layer::Raw}, {60, Layer::Minute},
                                                  {299, Layer::Minute}, {300, Layer::FiveMinute}, {3599, Layer::FiveMinute},
                                                  {3600, Layer::Hour}, {86'400, Layer::Hour}};
  for (const auto& [step, layer] : cases) EXPECT_EQ(layer_for_step(step), layer) << step;
}

// A gap is a stretch of a minute or more without samples, at the head, in
// the middle and at the end alike; a shorter one is held by the point before.
TEST(Gaps, LeadingInnerAndTrailingRules) {
  EXPECT_EQ(find_gaps({}, 0, 50, 10), (std::vector<Gap>{{0, 50}}));
  EXPECT_EQ(find_gaps({0, 10, 40}, 0, 50, 10), (std::vector<Gap>{}));
  EXPECT_EQ(find_gaps({0, 10, 80}, 0, 90, 10), (std::vector<Gap>{{20, 80}}));
  EXPECT_EQ(find_gaps({0, 69}, 0, 79, 10), (std::vector<Gap>{}));
  EXPECT_EQ(find_gaps({59}, 0, 129, 10), (std::vector<Gap>{{69, 129}}));
  EXPECT_EQ(find_gaps({60}, 0, 129, 10), (std::vector<Gap>{{0, 60}}));
}

// Points in runs of layers: each hole is judged in the finer step of the
// points beside it, raw points in their own spacing, and the stretch after a
// point still within the write lag of now is none.
TEST(Gaps, EachHoleIsJudgedInTheStepOfTheLayersBesideIt) {
  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string name;
    std::vector<std::int64_t> times;
    std::vector<LayerRun> runs;
    std::int64_t to;
    std::int64_t pending_from;
    std::vector<Gap> gaps;
  };
  const std::vector<Case> cases = {
      {"a stop of five minutes in raw points after five-minute buckets",
       {0, 300, 600, 610, 920, 930},
       {{Layer::FiveMinute, 2, 300}, {Layer::Raw, 4, 10}},
       940,
       kNever,
       {{620, 920}}},
      {"raw points a few seconds past a bucket's end",
       {0, 300, 603, 613},
       {{Layer::FiveMinute, 2, 300}, {Layer::Raw, 2, 10}},
       623,
       kNever,
       {}},
      {"raw points a minute apart", {0, 60, 120, 180}, {{Layer::Raw, 4, 60}}, 240, kNever, {}},
      {"a tail past the last raw point", {0, 10, 20}, {{Layer::Raw, 3, 10}}, 100, kNever, {{30, 100}}},
      {"a tail still on its way", {0, 10, 20}, {{Layer::Raw, 3, 10}}, 100, 25, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_gaps(c.times, c.runs, 0, c.to, c.pending_from), c.gaps) << c.name;
  EXPECT_EQ(raw_spacing({0, 10, 20, 320, 330}), 10);
  EXPECT_EQ(raw_spacing({0, 60, 121, 180}), 60);
  EXPECT_EQ(raw_spacing({0, 1, 2, 3}), 10);
}

// A bucket holds the part of its step after the series' first point and
// before the next point and the period's end.
TEST(Gaps, APointHoldsItsStepWithinTheRecordingAndThePeriod) {
  EXPECT_EQ(held_seconds({0, 300, 320, 330}, {{Layer::FiveMinute, 2, 300}, {Layer::Raw, 2, 10}}, 280, 335),
            (std::vector<std::int64_t>{20, 20, 10, 5}));
  // The seconds between a bucket's end and the first raw point past it are
  // no gap, so they are held: a full store covers its period whole.
  EXPECT_EQ(held_seconds({0, 303, 313}, {{Layer::FiveMinute, 1, 300}, {Layer::Raw, 2, 10}}, 0, 320),
            (std::vector<std::int64_t>{303, 10, 7}));
}

class SeriesReadTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = std::make_unique<MetricsStore>(open());
    id_ = ensure_series(*store_, "disk.c.free", "GB", "os_counters").value();
    exec(*store_, "INSERT INTO points_raw VALUES (" + std::to_string(id_) + ", 100, 1), (" + std::to_string(id_) + ", 110, 5), (" +
                      std::to_string(id_) + ", 150, 3)");
    exec(*store_, "INSERT INTO points_1h VALUES (" + std::to_string(id_) + ", 0, 1, 2, 3, 4), (" + std::to_string(id_) +
                      ", 3600, 2, 3, 4, 5)");
  }
  std::unique_ptr<MetricsStore> store_;
  std::int64_t id_ = 0;
};

TEST_F(SeriesReadTest, ReadsTheChosenLayerWithinTheHalfOpenPeriod) {
  const auto raw = read_series(*store_, id_, 100, 150, 10).value();
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<std::vector<RawPoint>>(raw->points), (std::vector<RawPoint>{{100, 1}, {110, 5}}));
  EXPECT_EQ(raw->step_s, 10);
  EXPECT_EQ(raw->gaps, (std::vector<Gap>{}));
  const auto hours = read_series(*store_, id_, 0, 7200, 3600).value();
  EXPECT_EQ(std::get<std::vector<LayerPoint>>(hours->points), (std::vector<LayerPoint>{{0, 1, 2, 3}, {3600, 2, 3, 4}}));
  EXPECT_EQ(read_series(*store_, id_ + 100, 0, 1, 10).value(), std::nullopt);
}

// Hours rolled up to 02:00, five-minute buckets to 02:10 (one of them inside
// a rolled hour), a minute bucket and raw points after it.
TEST_F(SeriesReadTest, APeriodReadsPastTheNewestBucketFromTheFinerLayers) {
  const std::string id = std::to_string(id_);
  exec(*store_, "DELETE FROM points_raw");
  exec(*store_, "INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 3600, 9, 9, 9, 1), (" + id + ", 7200, 5, 6, 7, 1), (" + id +
                    ", 7500, 6, 7, 8, 1)");
  exec(*store_, "INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 7500, 9, 9, 9, 1), (" + id + ", 7800, 7, 7, 7, 1)");
  exec(*store_, "INSERT INTO points_raw VALUES (" + id + ", 7830, 8), (" + id + ", 7860, 9), (" + id + ", 9000, 1)");
  const auto read = read_period(*store_, id_, 0, 9000, 3600).value();
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<std::vector<LayerPoint>>(read->points),
            (std::vector<LayerPoint>{{0, 1, 2, 3}, {3600, 2, 3, 4}, {7200, 5, 6, 7}, {7500, 6, 7, 8}, {7800, 7, 7, 7}, {7860, 9, 9, 9}}));
  EXPECT_EQ(read->step_s, 3600);
  EXPECT_EQ(read->runs, (std::vector<LayerRun>{{Layer::Hour, 2, 3600}, {Layer::FiveMinute, 2, 300}, {Layer::Minute, 1, 60},
                                               {Layer::Raw, 1, 10}}));
  // Past the raw point of 02:11 nothing came: judged in the raw step, a gap.
  EXPECT_EQ(read->gaps, (std::vector<Gap>{{7870, 9000}}));
  EXPECT_EQ(period_values(*store_, Layer::FiveMinute, id_, 3600, 7900).value(),
            (std::vector<RawPoint>{{3600, 9}, {7200, 6}, {7500, 7}, {7800, 7}, {7860, 9}}));
  // A raw step reads the raw layer alone.
  EXPECT_EQ(std::get<std::vector<RawPoint>>(read_period(*store_, id_, 7800, 7900, 10).value()->points),
            (std::vector<RawPoint>{{7830, 8}, {7860, 9}}));
}

// «Сутки» reads five-minute buckets, then the raw points past them: a stop
// of the collector for five minutes among those is a gap.
TEST_F(SeriesReadTest, AFiveMinuteStopAmongRawPointsIsAGapOfADaysRead) {
  const std::string id = std::to_string(id_);
  exec(*store_, "DELETE FROM points_raw");
  exec(*store_, "DELETE FROM points_1h");
  exec(*store_, "INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 0, 1, 1, 1, 30), (" + id + ", 300, 1, 1, 1, 30)");
  std::string raw;
  for (std::int64_t ts = 600; ts < 2400; ts += 10) {
    if (ts >= 1200 && ts < 1500) continue;
    raw += (raw.empty() ? "(" : ", (") + id + ", " + std::to_string(ts) + ", 2)";
  }
  exec(*store_, "INSERT INTO points_raw VALUES " + raw);
  clock_->set_unix_seconds(2400);
  const auto read = read_period(*store_, id_, 0, 2400, 300).value();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->gaps, (std::vector<Gap>{{1200, 1500}}));
  EXPECT_EQ(read->runs, (std::vector<LayerRun>{{Layer::FiveMinute, 2, 300}, {Layer::Raw, 150, 10}}));
}

TEST_F(SeriesReadTest, SpansTakeTheFinestLayerStep) {
  EXPECT_EQ(series_span(*store_, id_).value(), (SeriesSpan{100, 3600, 10}));
  exec(*store_, "DELETE FROM points_raw");
  // The oldest hour lacks one sample of five: the recording began a fifth
  // into it.
  EXPECT_EQ(series_span(*store_, id_).value(), (SeriesSpan{720, 3600, 3600}));
  const auto spans = list_series_spans(*store_).value();
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(spans.at(id_), (SeriesSpan{0, 3600, 3600}));
  const auto other = ensure_series(*store_, "x", "n", "t").value();
  EXPECT_EQ(series_span(*store_, other).value(), std::nullopt);
  EXPECT_EQ(list_series(*store_).value().size(), 2U);
}

// A span starts at the series' first point: the oldest row of the finest
// layer that still holds the oldest bucket's points, never a bucket's start
// where its points are kept, nor a finer layer's row past a cleaned start.
TEST_F(SeriesReadTest, ASpanStartsAtTheFirstPointWhateverLayerHoldsIt) {
  const std::string id = std::to_string(id_);
  struct Case {
    std::string name;
    std::string rows;
    std::int64_t first;
  };
  const std::vector<Case> cases = {
      {"raw points inside the oldest buckets of every layer",
       "INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 0, 1, 1, 1, 1); INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 60, 1, 1, 1, 1)",
       100},
      {"raw points cleaned, minutes kept", "DELETE FROM points_raw", 60},
      {"minutes cleaned past the oldest hour", "DELETE FROM points_1m; INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 3660, 1, 1, 1, 1)",
       0},
  };
  for (const auto& c : cases) {
    exec(*store_, c.rows);
    EXPECT_EQ(series_span(*store_, id_).value()->first_ts, c.first) << c.name;
    EXPECT_EQ(list_series_spans(*store_).value().at(id_).first_ts, c.first) << c.name;
  }
}

// A period starting inside a bucket of its layer reads that bucket's part of
// the period from the finer layers where they hold it; else the bucket that
// reaches into the period covers its part, so a full store covers all of
// it, but gives the period no figure: its samples may lie before it.
TEST_F(SeriesReadTest, APeriodTakesTheStretchBeforeItsFirstWholeBucket) {
  const std::string id = std::to_string(id_);
  exec(*store_, "DELETE FROM points_raw");
  exec(*store_, "INSERT INTO points_1h VALUES (" + id + ", 7200, 5, 5, 5, 5)");
  exec(*store_, "INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 3600, 7, 7, 7, 5), (" + id + ", 3900, 8, 8, 8, 5)");
  exec(*store_, "INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 3840, 6, 6, 6, 1)");
  exec(*store_, "INSERT INTO points_raw VALUES (" + id + ", 3890, 9)");
  clock_->set_unix_seconds(10'800);
  // Hours from 01:04:50: its minute's raw point, that minute's bucket's
  // rest, then the five-minute buckets to 02:00.
  const auto hours = read_period(*store_, id_, 3890, 10'800, 3600).value();
  ASSERT_TRUE(hours);
  EXPECT_EQ(std::get<std::vector<LayerPoint>>(hours->points),
            (std::vector<LayerPoint>{{3890, 9, 9, 9}, {3900, 8, 8, 8}, {7200, 5, 5, 5}}));
  EXPECT_EQ(hours->gaps, (std::vector<Gap>{{4200, 7200}}));
  // Where no finer layer holds the start, the bucket reaching into it
  // covers its part and gives no point.
  const auto earlier = read_period(*store_, id_, 1800, 3600, 3600).value();
  ASSERT_TRUE(earlier);
  EXPECT_EQ(std::get<std::vector<LayerPoint>>(earlier->points), (std::vector<LayerPoint>{}));
  EXPECT_EQ(earlier->gaps, (std::vector<Gap>{}));
  EXPECT_EQ(earlier->edge_held_s, 1800);
  EXPECT_EQ(period_values(*store_, Layer::Hour, id_, 1800, 3600).value(), (std::vector<RawPoint>{}));
}

// Reports read a period by the hour: a minute bucket and the raw points
// past it make one hour, each point weighed by the time it holds from the
// series' first point, and the stretch before that point is a gap.
TEST_F(SeriesReadTest, AnHourReadFoldsTheFinerLayersFromTheFirstPoint) {
  const std::string id = std::to_string(id_);
  exec(*store_, "DELETE FROM points_raw; DELETE FROM points_1h");
  exec(*store_, "INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES (" + id + ", 3780, 3, 4, 5, 1)");
  exec(*store_, "INSERT INTO points_raw VALUES (" + id + ", 3830, 4), (" + id + ", 3840, 8), (" + id + ", 3850, 8)");
  clock_->set_unix_seconds(3860);
  const auto read = read_hours(*store_, id_, 3000, 3860).value();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->hours.size(), 1U);
  EXPECT_EQ(read->hours[0].ts, 3600);
  // The minute bucket beside the stretch before the first point is read
  // from the raw points that hold its stretch.
  EXPECT_EQ(read->hours[0].min_value, 4);
  EXPECT_DOUBLE_EQ(read->hours[0].avg_value, 200.0 / 30);
  EXPECT_EQ(read->hours[0].max_value, 8);
  EXPECT_EQ(read->held, std::vector<std::int64_t>{30});
  EXPECT_EQ(read->gaps, (std::vector<Gap>{}));
  EXPECT_EQ(read->recorded_from, 3830);
}

// A period ending inside a bucket of its layer reads that bucket's part of
// the period from the finer layers, never its rest past the end: the hour
// of 02:00 holds a spike of 02:30-02:55, after a period that ends at 02:30.
// Where no finer layer holds that part, the bucket covers it and still
// gives no figure.
TEST_F(SeriesReadTest, APeriodTakesTheStretchAfterItsLastWholeBucket) {
  const std::string id = std::to_string(id_);
  exec(*store_, "DELETE FROM points_raw; DELETE FROM points_1h");
  exec(*store_, "INSERT INTO points_1h VALUES (" + id + ", 3600, 20, 25, 30, 360), (" + id + ", 7200, 20, 42, 99, 360)");
  for (std::int64_t ts = 7200; ts < 10'800; ts += 300) {
    const bool spike = ts >= 9000;
    exec(*store_, fmt::format("INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES ({}, {}, {}, {}, {}, 30)", id_, ts, spike ? 99 : 20, spike ? 99 : 25,
                              spike ? 99 : 30));
  }
  const auto maximum = [](const SeriesRead& read) {
    double high = 0;
    for (const auto& p : std::get<std::vector<LayerPoint>>(read.points)) high = std::max(high, p.max_value);
    return high;
  };
  clock_->set_unix_seconds(20'000);
  const auto read = read_period(*store_, id_, 3600, 9000, 3600).value();
  ASSERT_TRUE(read);
  EXPECT_EQ(maximum(*read), 30);
  EXPECT_EQ(read->runs, (std::vector<LayerRun>{{Layer::Hour, 1, 3600}, {Layer::FiveMinute, 6, 300}}));
  EXPECT_EQ(read->gaps, (std::vector<Gap>{}));
  EXPECT_EQ(period_values(*store_, Layer::Hour, id_, 3600, 9000).value().back(), (RawPoint{8700, 25}));
  exec(*store_, "DELETE FROM points_5m");
  const auto hours = read_period(*store_, id_, 3600, 9000, 3600).value();
  EXPECT_EQ(maximum(*hours), 30);
  EXPECT_EQ(hours->edge_held_s, 1800);
  EXPECT_EQ(hours->gaps, (std::vector<Gap>{}));
}

// A recording that stopped for five and a half minutes, rolled into
// five-minute buckets of 12 and 15 of their 30 samples: the raw points
// still kept show the stop where it lies; once they are cleaned, the time
// the two buckets miss is the gap, and neither counts as whole.
TEST_F(SeriesReadTest, AStopInsideFiveMinuteBucketsIsAGapAndNoCoverage) {
  const std::string id = std::to_string(id_);
  exec(*store_, "DELETE FROM points_raw; DELETE FROM points_1h");
  for (const auto& [ts, samples] : {std::pair{0, 30}, {300, 30}, {600, 12}, {900, 15}, {1200, 30}, {1500, 30}}) {
    exec(*store_, fmt::format("INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES ({}, {}, 5, 5, 5, {})", id_, ts, samples));
  }
  for (std::int64_t ts = 600; ts < 1200; ts += 10) {
    if (ts < 720 || ts >= 1050) exec(*store_, fmt::format("INSERT INTO points_raw VALUES ({}, {}, 5)", id_, ts));
  }
  clock_->set_unix_seconds(1800);
  const auto covered = [](const SeriesRead& read) {
    std::vector<std::int64_t> times;
    for (const auto& p : std::get<std::vector<LayerPoint>>(read.points)) times.push_back(p.ts);
    const auto held = held_seconds(times, read.runs, 0, 1800, read.missing);
    return std::accumulate(held.begin(), held.end(), std::int64_t{0});
  };
  const auto refined = read_period(*store_, id_, 0, 1800, 300).value();
  ASSERT_TRUE(refined);
  EXPECT_EQ(refined->gaps, (std::vector<Gap>{{720, 1050}}));
  EXPECT_EQ(covered(*refined), 1800 - 330);
  exec(*store_, "DELETE FROM points_raw");
  const auto cleaned = read_period(*store_, id_, 0, 1800, 300).value();
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->gaps, (std::vector<Gap>{{720, 1050}}));
  EXPECT_EQ(cleaned->missing, (std::vector<std::int64_t>{0, 0, 180, 150, 0, 0}));
  EXPECT_EQ(covered(*cleaned), 1800 - 330);
}

// A measuring stretch samples faster than the collector's ticks: its
// bucket holds ten times the samples of a whole one, and the whole buckets
// beside it miss no time.
TEST_F(SeriesReadTest, AMeasuringStretchMakesNoOtherBucketMissTime) {
  exec(*store_, "DELETE FROM points_raw; DELETE FROM points_1h");
  for (const auto& [ts, samples] : {std::pair{0, 30}, {300, 300}, {600, 30}, {900, 30}}) {
    exec(*store_, fmt::format("INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES ({}, {}, 5, 5, 5, {})", id_, ts, samples));
  }
  clock_->set_unix_seconds(7200);
  const auto read = read_period(*store_, id_, 0, 1200, 300).value();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->gaps, (std::vector<Gap>{}));
  EXPECT_EQ(read->held, (std::vector<std::int64_t>{300, 300, 300, 300}));
  EXPECT_EQ(read->sample_step_s, 10);
}

// An hour bucket of a recording that began inside it is the only one of
// its layer: its own layer holds no whole bucket to judge it by, so the raw
// spacing does, and the stop inside it is found in its five-minute buckets.
TEST_F(SeriesReadTest, AStopInsideTheOnlyHourOfANewRecordingIsAGap) {
  exec(*store_, "DELETE FROM points_raw; DELETE FROM points_1m; DELETE FROM points_5m; DELETE FROM points_1h");
  const std::int64_t base = 864'000;
  exec(*store_, fmt::format("INSERT INTO points_1h VALUES ({}, {}, 5, 5, 5, 132)", id_, base));
  for (const auto& [at, samples] : {std::pair{1800, 12}, {2100, 30}, {2400, 24}, {2700, 6}, {3000, 30}, {3300, 30}}) {
    exec(*store_, fmt::format("INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES ({}, {}, 5, 5, 5, {})", id_, base + at, samples));
  }
  for (std::int64_t at = 3600; at < 3852; at += 10) {
    exec(*store_, fmt::format("INSERT INTO points_raw VALUES ({}, {}, 5)", id_, base + at));
  }
  clock_->set_unix_seconds(base + 3852);
  const auto day = read_period(*store_, id_, base + 3852 - 86'400, base + 3852, 3600).value();
  ASSERT_TRUE(day);
  // The stretch before the recording began, in the first five-minute
  // bucket too, is no gap.
  EXPECT_EQ(day->gaps, (std::vector<Gap>{{base + 2640, base + 2940}}));
  EXPECT_EQ(day->recorded_from, base + 1980);
}

// The cut by age takes minute buckets while the five-minute and hour ones
// still hold their time. A bucket whose minute buckets it took in part
// stays whole, the head it lost no gap: the hour and its first five-minute
// bucket each miss two samples, so each is read again from the layer
// below. Once every minute bucket of the hour is cut, a read by the minute
// takes the five-minute buckets rather than saying the hour has no points.
TEST_F(SeriesReadTest, AStretchTheCutTookFromAFinerLayerIsReadFromACoarserOne) {
  exec(*store_, "DELETE FROM points_raw; DELETE FROM points_1h");
  const std::int64_t base = 864'000;
  exec(*store_, fmt::format("INSERT INTO points_1h VALUES ({0}, {1}, 5, 5, 5, 358), ({0}, {2}, 5, 5, 5, 360)", id_, base, base + 3600));
  for (std::int64_t at = 0; at < 3600; at += 300) {
    exec(*store_, fmt::format("INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES ({}, {}, 5, 5, 5, {})", id_, base + at, at == 0 ? 28 : 30));
  }
  for (std::int64_t at = 0; at < 3600; at += 60) {
    exec(*store_, fmt::format("INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES ({}, {}, 5, 5, 5, {})", id_, base + at, at >= 180 && at < 300 ? 5 : 6));
  }
  // The recording began a day before.
  exec(*store_, fmt::format("INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES ({}, {}, 5, 5, 5, 30)", id_, base - 86'400));
  clock_->set_unix_seconds(base + 7200);
  struct Case {
    std::string name;
    std::int64_t cut_before;
    std::int64_t step;
    Layer read_from;
  };
  const std::vector<Case> cases = {{"the first three minutes cut", base + 180, 3600, Layer::FiveMinute},
                                   {"every minute of the hour cut", base + 3600, 60, Layer::FiveMinute}};
  for (const Case& c : cases) {
    exec(*store_, fmt::format("DELETE FROM points_1m WHERE ts < {}", c.cut_before));
    const auto read = read_period(*store_, id_, base, base + 3600, c.step).value();
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->gaps, (std::vector<Gap>{})) << c.name;
    EXPECT_EQ(std::accumulate(read->held.begin(), read->held.end(), std::int64_t{0}), 3600) << c.name;
    EXPECT_EQ(read->runs.front().layer, c.read_from) << c.name;
  }
}

// A full store read four seconds into a minute: the last point, ten seconds
// old, was rolled into the minute before, and the minute just begun holds
// none yet. Its stretch is still on its way, no gap and covered, so that the
// hour and the day read whole; once it is no longer on its way it is a gap
// and not covered.
TEST_F(SeriesReadTest, TheStretchStillOnItsWayAfterTheLastBucketIsCovered) {
  exec(*store_, "DELETE FROM points_raw; DELETE FROM points_1h");
  const std::int64_t now = 864'000 + 7 * 60 + 4;
  std::vector<Point> points;
  for (std::int64_t ts = now - 26 * 3600; ts < now; ts += 10) points.push_back({id_, ts, 25});
  ASSERT_TRUE(write_points(*store_, points, now));
  ASSERT_TRUE(rollup::run(*store_, now, [] { return false; }));
  const auto covered = [&](std::int64_t length) {
    const auto read = read_period(*store_, id_, now - length, now, length == 3600 ? 60 : 3600).value();
    std::vector<std::int64_t> times;
    for (const auto& p : std::get<std::vector<LayerPoint>>(read->points)) times.push_back(p.ts);
    const auto held = held_seconds(times, read->runs, now - length, now, read->missing, read->pending_from);
    return std::pair{std::accumulate(held.begin(), held.end(), std::int64_t{0}), read->gaps};
  };
  clock_->set_unix_seconds(now + 3);
  for (const std::int64_t length : {3600, 86'400}) EXPECT_EQ(covered(length), std::pair(length, std::vector<Gap>{})) << length;
  // A period reaching past now is covered up to now, not to its end.
  const auto ahead = read_period(*store_, id_, now - 3600, now + 3600, 60).value();
  std::vector<std::int64_t> times;
  for (const auto& p : std::get<std::vector<LayerPoint>>(ahead->points)) times.push_back(p.ts);
  const auto held = held_seconds(times, ahead->runs, now - 3600, now + 3600, ahead->missing, ahead->pending_from);
  EXPECT_EQ(std::accumulate(held.begin(), held.end(), std::int64_t{0}), 3600 + 3);
  // Four seconds without a point are no gap; once no longer on its way, a
  // stretch of two minutes after the last point is one and not covered.
  clock_->set_unix_seconds(now + 120 + kWriteLag + 1);
  EXPECT_EQ(covered(3600), std::pair(std::int64_t{3600}, std::vector<Gap>{}));
  const auto later = read_period(*store_, id_, now - 3600 + 120, now + 120, 60).value();
  // The minute beside the gap is read again: its last raw point, ten
  // seconds before now, holds up to now.
  EXPECT_EQ(later->gaps, (std::vector<Gap>{{now, now + 120}}));
  EXPECT_EQ(std::accumulate(later->held.begin(), later->held.end(), std::int64_t{0}), 3600 - 120);
}

TEST_F(SeriesReadTest, LatestAndLargestRawValuesByName) {
  EXPECT_EQ(latest_raw_by_name(*store_, "disk.c.free").value(), (RawPoint{150, 3}));
  EXPECT_EQ(latest_raw_by_name(*store_, "absent").value(), std::nullopt);
  EXPECT_EQ(max_raw_since(*store_, "disk.c.free", 101).value(), 5.0);
  EXPECT_EQ(max_raw_since(*store_, "disk.c.free", 151).value(), std::nullopt);
  EXPECT_EQ(latest_in_layer(*store_, id_, Layer::Hour, 0, 3600).value(), (RawPoint{0, 2}));
  EXPECT_EQ(layer_values(*store_, Layer::Raw, id_, 0, 200).value().size(), 3U);
}

TEST_F(SeriesReadTest, TableObjectsNameIndexesAndTriggers) {
  auto names = table_objects(*store_, "points_raw").value();
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"points_raw", "points_raw_revision_ad", "points_raw_revision_ai",
                                             "points_raw_revision_au", "points_raw_ts_idx"}));
  EXPECT_TRUE(table_objects(*store_, "nothing").value().empty());
}

}  // namespace
}  // namespace qel_metrics_store::series_read
