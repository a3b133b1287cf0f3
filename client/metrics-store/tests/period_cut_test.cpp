// What the roll-up keeps of a bucket's samples for the time its raw points
// are cut, and the period reads that take it: the first and last sample
// times, the samples beyond the norm in force, a backlog rolled in batches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qel_metrics_store/maintenance.hpp"
#include "qel_metrics_store/rollup.hpp"
#include "qel_metrics_store/size_limit.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using series_read::read_period;

constexpr std::int64_t kHour = 1'704'067'200;  // an hour start
const StopPredicate kNever = [] { return false; };

class PeriodCutTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = std::make_unique<MetricsStore>(open());
    cpu_ = ensure_series(*store_, "cpu.total", "%", "os_counters").value();
  }

  // Ten-second points of cpu.total over [from, to), none in `stops`, 95 %
  // (beyond its norm of 80) in `high`, else 30.
  void write(std::int64_t from, std::int64_t to, const std::vector<Gap>& stops, const std::vector<Gap>& high = {}) {
    const auto in = [](const std::vector<Gap>& list, std::int64_t ts) {
      return std::ranges::any_of(list, [&](const Gap& g) { return ts >= g.from && ts < g.to; });
    };
    std::vector<Point> points;
    for (std::int64_t ts = from; ts < to; ts += 10) {
      if (!in(stops, ts)) points.push_back({cpu_, ts, in(high, ts) ? 95.0 : 30.0});
    }
    ASSERT_TRUE(write_points(*store_, points, to));
  }

  // Rolls everything up to `now` and cuts the raw points, and with `minutes`
  // the minute buckets too, as the cut by age does.
  void roll_and_cut(std::int64_t now, bool minutes = false) {
    ASSERT_TRUE(rollup::run(*store_, now, kNever));
    exec(*store_, "DELETE FROM points_raw");
    if (minutes) exec(*store_, "DELETE FROM points_1m");
  }

  std::vector<Gap> gaps(std::int64_t from, std::int64_t to, std::int64_t step) {
    auto read = read_period(*store_, cpu_, from, to, step);
    EXPECT_TRUE(read && *read);
    return read && *read ? (*read)->gaps : std::vector<Gap>{};
  }

  std::int64_t above(std::int64_t from, std::int64_t to) {
    auto read = read_period(*store_, cpu_, from, to, 60, series_read::Level{80, true});
    EXPECT_TRUE(read && *read);
    return read && *read ? (*read)->beyond_s : -1;
  }

  std::unique_ptr<MetricsStore> store_;
  std::int64_t cpu_ = 0;
};

TEST_F(PeriodCutTest, BucketsKeepTheirSampleTimesAndTheSamplesBeyondTheNormInForce) {
  const auto other = ensure_series(*store_, "plain.count", "n", "os_counters").value();
  write(kHour, kHour + 600, {{kHour + 20, kHour + 40}}, {{kHour + 70, kHour + 100}});
  const std::vector<Point> plain{{other, kHour + 10, 5}};
  ASSERT_TRUE(write_points(*store_, plain, kHour + 600));
  ASSERT_TRUE(rollup::run(*store_, kHour + 600, kNever));
  const auto kept = [&](std::string_view table, std::int64_t id, std::int64_t ts) {
    return scalar(*store_, fmt::format("SELECT first_ts || '/' || last_ts || '/' || coalesce(beyond_samples, '-') || '/' || "
                                       "coalesce(beyond_level, '-') FROM {} WHERE series_id = {} AND ts = {}",
                                       table, id, ts));
  };
  EXPECT_EQ(kept("points_1m", cpu_, kHour), fmt::format("{}/{}/0/80.0", kHour, kHour + 50));
  EXPECT_EQ(kept("points_1m", cpu_, kHour + 60), fmt::format("{}/{}/3/80.0", kHour + 60, kHour + 110));
  EXPECT_EQ(kept("points_5m", cpu_, kHour), fmt::format("{}/{}/3/80.0", kHour, kHour + 290));
  // A series without a norm keeps no samples beyond one.
  EXPECT_EQ(kept("points_1m", other, kHour), fmt::format("{}/{}/-/-", kHour + 10, kHour + 10));
}

// Stops across a minute's and a five-minute edge, read once only the
// minutes, then only the five-minute buckets hold them: each is the gap the
// raw points showed, to the second; a 50-s one is none.
TEST_F(PeriodCutTest, AStopAcrossABucketEdgeIsOneGapToTheSecondOnceTheRawPointsAreCut) {
  const std::vector<Gap> stops{{kHour + 620, kHour + 710}, {kHour + 1230, kHour + 1290}, {kHour + 1830, kHour + 1880}};
  const std::vector<Gap> wide{{kHour + 2680, kHour + 2980}};
  std::vector<Gap> all = stops;
  all.insert(all.end(), wide.begin(), wide.end());
  write(kHour - 3600, kHour + 7200, all);
  clock_->set_unix_seconds(kHour + 7200);
  const std::vector<Gap> raw_gaps{stops[0], stops[1], wide[0]};
  ASSERT_EQ(gaps(kHour, kHour + 3600, 60), raw_gaps);
  roll_and_cut(kHour + 7200);
  EXPECT_EQ(gaps(kHour, kHour + 3600, 60), raw_gaps);
  EXPECT_EQ(gaps(kHour, kHour + 3600, 300), raw_gaps);
  // Five-minute buckets alone place a stop inside one to their step, and
  // one across their edge to the second.
  exec(*store_, "DELETE FROM points_1m");
  const auto coarse = gaps(kHour, kHour + 3600, 300);
  EXPECT_EQ(coarse.size(), 3u);
  EXPECT_NE(std::ranges::find(coarse, wide[0]), coarse.end());
}

// A period whose edges lie inside minutes holds marks just outside them:
// once only the minutes hold those edges, neither minute gives a figure,
// while both still cover their part.
TEST_F(PeriodCutTest, AnEdgeBucketGivesNoFigureButCoversItsPart) {
  write(kHour - 600, kHour + 4200, {});
  exec(*store_, fmt::format("UPDATE points_raw SET value = 62 WHERE ts >= {} AND ts < {}", kHour, kHour + 35));
  exec(*store_, fmt::format("UPDATE points_raw SET value = 61 WHERE ts >= {} AND ts < {}", kHour + 3630, kHour + 3660));
  clock_->set_unix_seconds(kHour + 7200);
  roll_and_cut(kHour + 4200);
  const auto read = read_period(*store_, cpu_, kHour + 35, kHour + 3625, 60).value();
  ASSERT_TRUE(read);
  double high = 0;
  for (const auto& p : std::get<std::vector<LayerPoint>>(read->points)) high = std::max(high, p.max_value);
  EXPECT_EQ(high, 30);
  EXPECT_EQ(read->gaps, std::vector<Gap>{});
  std::int64_t held = read->edge_held_s;
  for (const std::int64_t h : read->held) held += h;
  EXPECT_EQ(held, 3590);
}

// A 130-s run at 95 % across three minutes of a five-minute bucket: once
// the raw points are cut, and again once the minutes are, the time beyond
// the norm is still 130 s; against another level than the norm it was
// rolled with, a bucket counts by its mean.
TEST_F(PeriodCutTest, TheTimeBeyondTheNormInsideABucketOutlivesTheRawCut) {
  write(kHour - 600, kHour + 1800, {}, {{kHour + 130, kHour + 260}});
  clock_->set_unix_seconds(kHour + 7200);
  ASSERT_EQ(above(kHour - 300, kHour + 900), 130);
  roll_and_cut(kHour + 1800);
  EXPECT_EQ(above(kHour - 300, kHour + 900), 130);
  exec(*store_, "DELETE FROM points_1m");
  EXPECT_EQ(above(kHour - 300, kHour + 900), 130);
  auto read = read_period(*store_, cpu_, kHour - 300, kHour + 900, 60, series_read::Level{40, true});
  ASSERT_TRUE(read && *read);
  // The bucket's mean, 30 + 65 * 13 / 30 %, is beyond 40 %: all its 300 s.
  EXPECT_EQ((*read)->beyond_s, 300);
}

// The cut by age leaves a layer's oldest row inside a coarser bucket: the
// raw points' inside a minute, the minutes' inside a five-minute bucket.
// Cut after cut, the 130-s run is still 130 s, each second told once.
TEST_F(PeriodCutTest, TheTimeBeyondTheNormCountsABucketAcrossALayersOldestRowOnce) {
  write(kHour - 600, kHour + 1800, {}, {{kHour + 130, kHour + 260}});
  clock_->set_unix_seconds(kHour + 7200);
  ASSERT_TRUE(rollup::run(*store_, kHour + 1800, kNever));
  struct Cut {
    std::int64_t raw;
    std::int64_t minutes;
  };
  const std::vector<Cut> cuts{{kHour + 150, kHour - 600}, {kHour + 250, kHour - 600}, {kHour + 250, kHour + 120},
                              {kHour + 1800, kHour + 240}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(fmt::format("raw from +{} s, minutes from +{} s", cut.raw - kHour, cut.minutes - kHour));
    exec(*store_, fmt::format("DELETE FROM points_raw WHERE ts < {}", cut.raw));
    exec(*store_, fmt::format("DELETE FROM points_1m WHERE ts < {}", cut.minutes));
    for (const std::int64_t step : {60, 300}) {
      auto read = read_period(*store_, cpu_, kHour - 300, kHour + 900, step, series_read::Level{80, true});
      ASSERT_TRUE(read && *read);
      EXPECT_EQ((*read)->beyond_s, 130) << "step " << step;
    }
  }
}

// A period's head lies inside a five-minute bucket across the minutes'
// oldest row: the bucket's samples cover the head the minutes no longer
// hold, with no gap and no second twice.
TEST_F(PeriodCutTest, AHeadAcrossTheMinutesOldestRowIsCoveredOnce) {
  write(kHour - 600, kHour + 1800, {});
  clock_->set_unix_seconds(kHour + 7200);
  roll_and_cut(kHour + 1800);
  exec(*store_, fmt::format("DELETE FROM points_1m WHERE ts < {}", kHour + 240));
  for (const std::int64_t step : {60, 300}) {
    SCOPED_TRACE(fmt::format("step {}", step));
    const auto read = read_period(*store_, cpu_, kHour + 95, kHour + 900, step).value();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->gaps, std::vector<Gap>{});
    std::int64_t held = read->edge_held_s;
    for (const std::int64_t h : read->held) held += h;
    EXPECT_EQ(held, 805);
  }
}

// Buckets rolled before the store kept their sample times read as they did.
TEST_F(PeriodCutTest, BucketsRolledBeforeTheirSampleTimesWereKeptReadAsBefore) {
  write(kHour - 600, kHour + 1800, {{kHour + 620, kHour + 710}}, {{kHour + 130, kHour + 260}});
  roll_and_cut(kHour + 1800);
  exec(*store_, "UPDATE points_1m SET first_ts = NULL, last_ts = NULL, beyond_samples = NULL, beyond_level = NULL");
  clock_->set_unix_seconds(kHour + 7200);
  EXPECT_EQ(gaps(kHour, kHour + 1200, 60), std::vector<Gap>{});
  EXPECT_EQ(above(kHour - 300, kHour + 900), 60);
}

// A year's backlog of one series is rolled ten thousand minutes a pass:
// few transactions, and the write-ahead log never outgrows the store.
TEST_F(PeriodCutTest, ABacklogRollsInBatchesAndItsLogStaysUnderTheStore) {
  exec(*store_, fmt::format("WITH RECURSIVE t(ts) AS (SELECT {0} UNION ALL SELECT ts + 10 FROM t WHERE ts + 10 < {1}) "
                            "INSERT INTO points_raw SELECT {2}, ts, ts % 97 FROM t",
                            kHour - 30 * 86'400, kHour, cpu_));
  exec(*store_, "PRAGMA wal_checkpoint(TRUNCATE)");
  ScopedCapture capture;
  const auto report = rollup::run(*store_, kHour, kNever);
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_EQ(report->minute_buckets, 30u * 1440u);
  EXPECT_EQ(report->hour_buckets, 30u * 24u);
  const auto event = capture->find(Level::Info, "qel_metrics_store::rollup", "qel-executor: metrics rollup finished");
  ASSERT_TRUE(event);
  EXPECT_LT(std::stoll(event->field_text("transactions").value_or("")), 40);
  const auto wal = std::filesystem::path(store_path().string() + "-wal");
  EXPECT_LE(std::filesystem::file_size(wal), std::filesystem::file_size(store_path()));
}

// A reader holding a snapshot across the pass over a month's backlog: the
// pass stops writing once the log reaches its bound, says so once with the
// log's size, and goes on at the next pass; the log stays under the store
// and within the bound and a batch. Once the reader lets go, the passes
// finish the work with every point in one bucket of each kept layer, and the log is truncated.
TEST_F(PeriodCutTest, APassBesideAHeldReaderStopsAtTheLogsBoundAndGoesOnAtTheNext) {
  const std::int64_t from = kHour - 30 * 86'400;
  exec(*store_, fmt::format("WITH RECURSIVE t(ts) AS (SELECT {0} UNION ALL SELECT ts + 10 FROM t WHERE ts + 10 < {1}) "
                            "INSERT INTO points_raw SELECT {2}, ts, ts % 97 FROM t",
                            from, kHour, cpu_));
  exec(*store_, "PRAGMA wal_checkpoint(TRUNCATE)");
  const std::string reference = scalar(*store_, "SELECT COUNT(*) || ' ' || CAST(ROUND(SUM(value)) AS INTEGER) FROM points_raw");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(store_path().c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM points_raw", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto wal = [&] { return emergency::wal_size(*store_); };
  const std::int64_t now = kHour + 3 * 86'400;
  {
    ScopedCapture capture;
    ASSERT_TRUE(maintenance::run_maintenance(*store_, now, kNever));
    const auto held = capture->find(Level::Info, "qel_metrics_store::cleanup",
                                    "qel-executor: metrics pass stops writing until the next: a reader holds the write-ahead "
                                    "log at its bound");
    ASSERT_TRUE(held);
    const auto at_hold = std::stoull(held->field_text("wal_bytes").value_or("0"));
    EXPECT_LT(at_hold, std::filesystem::file_size(store_path()));
    const auto bound = std::stoull(held->field_text("bound_bytes").value_or("0"));
    EXPECT_LT(wal(), std::filesystem::file_size(store_path()));
    // One batch: a transaction of eight series' ten thousand minutes at most.
    EXPECT_LE(wal(), bound + (8u << 20)) << "bound " << bound;
    std::size_t checkpoints = 0;
    for (const auto& event : capture->events()) {
      checkpoints += event.message == "qel-executor: metrics WAL checkpoint finished outside writer transaction" ? 1 : 0;
    }
    EXPECT_LE(checkpoints, 4u);
  }
  sqlite3_close(reader);
  for (int pass = 0; pass < 20 && read_rollup_watermark(*store_, Layer::Hour).value_or(0) < bucket_start(now, 3600); ++pass) {
    ASSERT_TRUE(maintenance::run_maintenance(*store_, now, kNever));
  }
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM points_raw"), "0");
  EXPECT_EQ(scalar(*store_, "SELECT SUM(sample_count) || ' ' || CAST(ROUND(SUM(avg_value * sample_count)) AS INTEGER) FROM points_5m"), reference);
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM points_5m"), std::to_string(30 * 288));
  EXPECT_EQ(scalar(*store_, "SELECT SUM(sample_count) FROM points_1h"), reference.substr(0, reference.find(' ')));
  EXPECT_LE(wal(), 65'536u) << "the pass after the reader let go truncates the log";
}

}  // namespace
}  // namespace qel_metrics_store
