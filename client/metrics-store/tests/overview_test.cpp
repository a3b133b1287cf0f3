#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qel_metrics_store/overview.hpp"
#include "qel_metrics_store/rollup.hpp"
#include "qel_metrics_store/write.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::overview {
namespace {

constexpr std::int64_t kDay = 1'706'918'400;  // 2024-02-03T00:00Z

TEST(OverviewTexts, DurationsAndValues) {
  const std::pair<std::int64_t, const char*> durations[] = {{59, "меньше минуты"}, {60, "1 минуту"},        {180, "3 минуты"},
                                                            {660, "11 минут"},     {3660, "1 час 1 минуту"}, {7200, "2 часа"},
                                                            {90000, "1 день 1 час"}, {172800, "2 дня"},     {10800, "3 часа"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(duration_text(seconds), text) << seconds;
  EXPECT_EQ(value_text(98.54), "98,5");
  EXPECT_EQ(value_text(97.97), "98");
  EXPECT_EQ(value_text(0.04), "0");
  EXPECT_EQ(value_text(3.02), "3");
}

class OverviewTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreConfig config;
    config.utc_offset_s = 3 * 3600;
    store_ = std::make_unique<MetricsStore>(open(config));
  }
  std::int64_t series(const std::string& key) { return ensure_series(*store_, key, "", "os").value(); }
  // A bucket as the roll-up leaves it of a series sampled every raw step:
  // its `samples`, by default as many as its width holds.
  void bucket(const std::string& table, std::int64_t id, std::int64_t ts, double min, double max, std::int64_t samples = 0) {
    const std::int64_t full = table == "points_1h" ? 360 : table == "points_5m" ? 30 : 6;
    exec(*store_, fmt::format("INSERT INTO {} (series_id, ts, min_value, avg_value, max_value, sample_count) VALUES ({}, {}, {}, {}, {}, {})", table, id, ts, min, (min + max) / 2, max,
                              samples == 0 ? full : samples));
  }
  void raw(std::int64_t id, std::int64_t from, std::int64_t to, double value) {
    std::string rows;
    for (std::int64_t ts = from; ts < to; ts += 10) rows += (rows.empty() ? "" : ", ") + fmt::format("({}, {}, {})", id, ts, value);
    exec(*store_, "INSERT OR REPLACE INTO points_raw VALUES " + rows);
  }
  const OverviewGroup& tile(const Overview& o, std::string_view id) {
    return *std::ranges::find(o.tiles, id, &OverviewGroup::id);
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(OverviewTest, EmptyFileHasTilesAndGroupsWithoutData) {
  const auto o = overview(*store_, kDay, kDay + 3600).value();
  ASSERT_EQ(o.tiles.size(), 5U);
  EXPECT_EQ(o.groups.size(), 6U);
  for (const auto& t : o.tiles) EXPECT_EQ(t.summary, "нет данных");
  EXPECT_GE(o.cores, 1U);
}

TEST_F(OverviewTest, TouchedNormGivesWarningWithTheMaximumAndItsLocalTime) {
  const auto cpu = series("cpu.total");
  bucket("points_5m", cpu, kDay + 11 * 3600 + 300, 50, 81);
  bucket("points_5m", cpu, kDay + 11 * 3600 + 600, 40, 60);
  const auto o = overview(*store_, kDay, kDay + 86'400 - 1).value();
  const OverviewGroup& t = tile(o, "cpu");
  EXPECT_EQ(t.verdict, Verdict::Warning);
  EXPECT_EQ(t.above_s, 0);
  EXPECT_EQ(t.summary, "поднимался выше нормы, максимум 81 % в 14:05");
  EXPECT_EQ(t.current, 50.0);
  EXPECT_EQ(t.max_ts, kDay + 11 * 3600 + 300);
}

TEST_F(OverviewTest, HoursWhollyAboveTheNormAreCountedWithTheirDuration) {
  const auto cpu = series("cpu.total");
  for (int h = 0; h < 3; ++h) bucket("points_1h", cpu, kDay + (10 + h) * 3600, 96, 99);
  series("cpu.queue");
  const auto o = overview(*store_, kDay, kDay + 2 * 86'400).value();
  const OverviewGroup& t = tile(o, "cpu");
  EXPECT_EQ(t.verdict, Verdict::Alarm);
  EXPECT_EQ(t.above_s, 10800);
  EXPECT_EQ(t.series_total, 2U);
  EXPECT_EQ(t.series_empty, 1U);
  EXPECT_EQ(t.summary, "Загрузка процессора: выше нормы 3 часа, максимум 99 % 03.02 в 13:00");
}

// A day as the collector leaves it 50 minutes past an hour: hours rolled up
// at 20 %, the last 50 minutes in five-minute and minute buckets and raw
// points at 90 %; a five-minute bucket inside a rolled hour counts once.
TEST_F(OverviewTest, EveryPeriodCoversItsEndFromTheFinerLayers) {
  const auto cpu = series("cpu.total");
  const std::int64_t hour = kDay + 23 * 3600;
  for (int h = 0; h < 23; ++h) bucket("points_1h", cpu, kDay + h * 3600, 20, 20);
  bucket("points_5m", cpu, hour - 300, 99, 99);
  bucket("points_5m", cpu, hour, 90, 90);
  bucket("points_1m", cpu, hour + 300, 90, 90);
  std::string raw;
  for (std::int64_t ts = hour + 360; ts < hour + 3000; ts += 10) {
    raw += (raw.empty() ? "" : ", ") + fmt::format("({}, {}, 90)", cpu, ts);
  }
  exec(*store_, "INSERT INTO points_raw VALUES " + raw);
  for (const std::int64_t length : {86'400, 7 * 86'400, 90 * 86'400}) {
    const auto o = overview(*store_, kDay + 86'400 - length, kDay + 86'400).value();
    const OverviewGroup& t = tile(o, "cpu");
    EXPECT_EQ(t.verdict, Verdict::Warning) << length;
    EXPECT_EQ(t.current, 90.0) << length;
    EXPECT_EQ(t.max, 90.0) << length;
    EXPECT_EQ(t.max_ts, hour) << length;
    // 300 s of a five-minute bucket, 60 s of a minute one, 264 raw steps.
    EXPECT_EQ(t.above_s, 300 + 60 + 2640) << length;
  }
  const auto day = overview(*store_, kDay, kDay + 86'400).value();
  EXPECT_EQ(tile(day, "cpu").summary, "выше нормы 50 минут, максимум 90 % в 02:00");
}

// A day from 13:37 local time, 37 minutes into an hour. The processor's
// finer layers are cleaned: its hour of 13:00, wholly beyond the alarm
// level, reaches into the period, but whether its samples beyond lay
// inside it nobody knows: it gives no peak and no time beyond.
// The blocked sessions' minutes and five-minute buckets still hold the
// period's head: its peak is the minute inside the period, not the hour
// bucket's, whose peak came before the period started.
TEST_F(OverviewTest, APeriodTakesItsHeadBeforeTheFirstWholeBucket) {
  const auto cpu = series("cpu.total");
  const auto blocked = series("db.sessions.blocked");
  const std::int64_t hour = kDay + 10 * 3600;
  const std::int64_t from = hour + 37 * 60;
  bucket("points_1h", cpu, hour, 97, 99);
  bucket("points_1h", blocked, hour, 0, 9);
  for (int h = 1; h < 26; ++h) {
    bucket("points_1h", cpu, hour + h * 3600, 20, 30);
    bucket("points_1h", blocked, hour + h * 3600, 0, 1);
  }
  bucket("points_5m", blocked, hour + 35 * 60, 0, 9);
  for (int m = 37; m < 40; ++m) bucket("points_1m", blocked, hour + m * 60, 0, 6);
  for (int m = 40; m < 60; m += 5) bucket("points_5m", blocked, hour + m * 60, 0, 4);
  const auto o = overview(*store_, from, from + 86'400).value();
  const OverviewGroup& processor = tile(o, "cpu");
  EXPECT_EQ(processor.verdict, Verdict::Normal);
  EXPECT_EQ(processor.max, 30.0);
  EXPECT_EQ(processor.above_s, 0);
  const OverviewGroup& db = tile(o, "db");
  EXPECT_EQ(db.max, 6.0);
  EXPECT_EQ(db.max_ts, hour + 37 * 60);
}

// A period ending at 00:30 inside the hour bucket that holds a spike of
// 00:30-00:55: the five-minute buckets give the period's last half hour, so
// the spike past its end is no peak of the period.
TEST_F(OverviewTest, APeriodTakesItsEndFromTheFinerLayersNotTheBucketPastIt) {
  const auto cpu = series("cpu.total");
  const std::int64_t from = kDay + 30 * 60;
  for (int h = 0; h < 24; ++h) bucket("points_1h", cpu, kDay + h * 3600, 20, 30);
  bucket("points_1h", cpu, kDay + 86'400, 20, 99);
  for (int m = 0; m < 60; m += 5) bucket("points_5m", cpu, kDay + 86'400 + m * 60, m < 30 ? 20 : 99, m < 30 ? 30 : 99);
  const auto o = overview(*store_, from, from + 86'400).value();
  const OverviewGroup& processor = tile(o, "cpu");
  EXPECT_EQ(processor.max, 30.0);
  EXPECT_EQ(processor.verdict, Verdict::Normal);
  EXPECT_EQ(processor.summary, "в норме");
}

// A live collector's fixed past period, 07:01:06-08:02:56, with the point
// stamped at its end far above the rest: the overview reads the same
// before and after the roll-up puts that point into the minute of 08:02.
TEST_F(OverviewTest, APastPeriodReadsTheSameBeforeAndAfterARollUp) {
  const auto cpu = series("cpu.total");
  const std::int64_t from = kDay + 4 * 3600 + 66;
  const std::int64_t to = kDay + 5 * 3600 + 176;
  raw(cpu, kDay + 4 * 3600 + 6, to + 600, 50);
  raw(cpu, kDay + 4 * 3600 + 1806, kDay + 4 * 3600 + 1866, 96);
  raw(cpu, to, to + 10, 100);
  const auto before = overview(*store_, from, to).value();
  ASSERT_TRUE(rollup::run(*store_, to + 7200, [] { return false; }));
  ASSERT_EQ(scalar(*store_, fmt::format("SELECT max_value = 100 FROM points_1m WHERE ts = {}", to / 60 * 60)), "1");
  const auto after = overview(*store_, from, to).value();
  for (const auto* o : {&before, &after}) {
    const OverviewGroup& processor = tile(*o, "cpu");
    EXPECT_EQ(processor.max, 96.0);
    EXPECT_EQ(processor.above_s, 60);
    EXPECT_EQ(processor.summary, "выше нормы 1 минуту, максимум 96 % в 07:30");
  }
}

// A collector started at 16:24:25 local time with the processor at 99 %, as
// the store holds it at 16:29:20: the five-minute bucket of 16:20 with the
// four samples of its last 35 seconds, the minute buckets rolled since, the
// raw points after them. The partial bucket counts the 40 seconds it holds,
// not its five minutes: beyond the norm as long as the 30 samples cover. The
// peak inside that bucket is named by its minute, not by the bucket's start.
TEST_F(OverviewTest, APartialBucketCountsTheTimeItHoldsAndAPeakIsNamedByItsPoint) {
  const auto cpu = series("cpu.total");
  const std::int64_t b = kDay + 13 * 3600 + 20 * 60;
  raw(cpu, b + 265, b + 565, 99);
  exec(*store_, fmt::format("UPDATE points_raw SET value = 99.5 WHERE ts = {}", b + 285));
  bucket("points_5m", cpu, b, 99, 99.5, 4);
  bucket("points_1m", cpu, b + 240, 99, 99.5, 4);
  for (int m = 5; m < 9; ++m) bucket("points_1m", cpu, b + m * 60, 99, 99);
  const auto o = overview(*store_, b + 560 - 86'400, b + 560).value();
  const OverviewGroup& t = tile(o, "cpu");
  EXPECT_EQ(t.above_s, 40 + 4 * 60 + 20);
  EXPECT_EQ(t.max_ts, b + 240);
  EXPECT_EQ(t.summary, "выше нормы 5 минут, максимум 99,5 % в 16:24");
}

// Series that the collector samples less often than its raw step, or that a
// history writes as whole hours, fill their buckets with fewer samples; a
// measuring stretch fills them with more. Each bucket counts its width.
TEST_F(OverviewTest, FullBucketsCountTheirWidthWhateverTheirSamples) {
  const auto blocked = series("db.sessions.blocked");
  const auto errors = series("eventlog.base1.errors");
  const auto cpu = series("cpu.total");
  for (int k = 0; k < 2; ++k) bucket("points_5m", blocked, kDay + 3600 + k * 300, 3, 3, 5);
  for (int h = 0; h < 3; ++h) bucket("points_1h", errors, kDay + h * 3600, 200, 300, 1);
  bucket("points_5m", cpu, kDay + 3600, 99, 99, 300);
  bucket("points_5m", cpu, kDay + 3900, 99, 99);
  const auto o = overview(*store_, kDay, kDay + 2 * 86'400).value();
  EXPECT_EQ(tile(o, "db").above_s, 600);
  EXPECT_EQ(tile(o, "onec").above_s, 3 * 3600);
  EXPECT_EQ(tile(o, "cpu").above_s, 600);
}

// The tile's number is the newest point, with its time; past two steps of
// the layer holding it (and the half minute a batch takes to arrive) the
// series has stopped: a 5-minute stop of the collector is told.
TEST_F(OverviewTest, TheNewestPointCarriesItsTimeAndIsStaleAfterAStop) {
  const auto cpu = series("cpu.total");
  const std::int64_t end = kDay + 14 * 3600;
  bucket("points_5m", cpu, end - 3600, 20, 30);
  raw(cpu, end - 3600, end - 3300, 25);
  const struct {
    std::int64_t last;
    bool stale;
  } cases[] = {{end - 40, false}, {end - 80, false}, {end - 81, true}, {end - 330, true}};
  for (const auto& c : cases) {
    exec(*store_, fmt::format("DELETE FROM points_raw WHERE ts >= {}", end - 3300));
    exec(*store_, fmt::format("INSERT INTO points_raw VALUES ({}, {}, 42)", cpu, c.last));
    clock_->set_unix_seconds(end + 3600);
    const OverviewGroup t = tile(overview(*store_, end - 86'400, end).value(), "cpu");
    EXPECT_EQ(t.current, 42.0) << c.last;
    EXPECT_EQ(t.current_ts, c.last) << c.last;
    EXPECT_EQ(t.current_stale, c.stale) << c.last;
    // A period that ends later than now is judged at now.
    clock_->set_unix_seconds(end);
    EXPECT_EQ(tile(overview(*store_, end - 86'400, end + 86'400).value(), "cpu").current_stale, c.stale) << c.last;
  }
  // A bucket whose finer layers are still kept stands for its newest point.
  exec(*store_, "DELETE FROM points_raw");
  raw(cpu, end - 3600, end - 3300, 25);
  exec(*store_, fmt::format("UPDATE points_raw SET value = 27 WHERE ts = {}", end - 3310));
  const OverviewGroup t = tile(overview(*store_, end - 86'400, end).value(), "cpu");
  EXPECT_EQ(t.current_ts, end - 3310);
  EXPECT_EQ(t.current, 27.0);
  EXPECT_TRUE(t.current_stale);
}

// Minutes after the collector starts: raw points alone.
TEST_F(OverviewTest, RawPointsAloneGiveEveryPeriodItsValues) {
  const auto memory = series("mem.available");
  exec(*store_, fmt::format("INSERT INTO points_raw VALUES ({0}, {1}, 1500), ({0}, {2}, 1400)", memory, kDay + 60, kDay + 70));
  for (const std::int64_t length : {86'400, 7 * 86'400, 90 * 86'400}) {
    const auto o = overview(*store_, kDay + 3600 - length, kDay + 3600).value();
    const OverviewGroup& t = tile(o, "memory");
    EXPECT_EQ(t.verdict, Verdict::Warning) << length;
    EXPECT_EQ(t.current, 1400.0) << length;
    EXPECT_EQ(t.above_s, 20) << length;
    EXPECT_EQ(t.summary, "ниже нормы меньше минуты, минимум 1400 МБ" + std::string(length == 86'400 ? " в 03:01" : " 03.02 в 03:01")) << length;
  }
}

TEST_F(OverviewTest, PlainFreeSpaceHasNoNormAndUngroupedKeysFormTheRest) {
  const auto free = series("disk.C.free");
  bucket("points_1h", free, kDay, 1, 1);
  const auto other = series("custom.metric");
  bucket("points_1h", other, kDay, 5, 5);
  const auto o = overview(*store_, kDay, kDay + 86'400).value();
  const auto& volumes = *std::ranges::find(o.groups, "volumes", &OverviewGroup::id);
  EXPECT_EQ(volumes.verdict, Verdict::Normal);
  EXPECT_EQ(volumes.summary, "в норме");
  ASSERT_EQ(o.groups.size(), 7U);
  EXPECT_EQ(o.groups.back().id, "other");
  EXPECT_EQ(o.groups.back().series_total, 1U);
}

// One hour-layer bucket of a series, `hour` hours after midnight UTC.
struct Bucket {
  std::string key;
  int hour;
  double min;
  double max;
};

struct WorstCase {
  std::string what;
  std::vector<Bucket> buckets;
  std::string worst;  // empty: the group names no row
  std::string summary;
  friend void PrintTo(const WorstCase& c, std::ostream* out) { *out << c.what; }
};

class WorstRowTest : public OverviewTest, public ::testing::WithParamInterface<WorstCase> {};

// The volumes group over two days: series of several units, some without a norm.
TEST_P(WorstRowTest, NamesOnlyARowBeyondItsOwnNorm) {
  const WorstCase& c = GetParam();
  for (const Bucket& b : c.buckets) bucket("points_1h", series(b.key), kDay + b.hour * 3600, b.min, b.max);
  const auto o = overview(*store_, kDay, kDay + 2 * 86'400).value();
  const auto& volumes = *std::ranges::find(o.groups, "volumes", &OverviewGroup::id);
  EXPECT_EQ(volumes.worst ? volumes.worst->key : "", c.worst);
  EXPECT_EQ(volumes.summary, c.summary);
  if (c.worst.empty()) {
    EXPECT_EQ(volumes.verdict, Verdict::Normal);
    EXPECT_EQ(volumes.above_s, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Overview, WorstRowTest,
    ::testing::Values(
        WorstCase{"FreeSpaceWithoutANormLosesToAQueueBeyondItsNorm",
                  {{"disk.root.free", 10, 55'000, 60'996.7}, {"disk.root.queue", 10, 0, 162}},
                  "disk.root.queue",
                  "Том root: очередь к диску: поднимался выше нормы, максимум 162 шт 03.02 в 13:00"},
        WorstCase{"TheFurtherPastItsOwnLevelWinsOverTheLargerNumber",
                  {{"disk.sda.read_ms", 10, 0, 25}, {"disk.sda.queue", 11, 0, 10}},
                  "disk.sda.queue",
                  "Том sda: очередь к диску: поднимался выше нормы, максимум 10 шт 03.02 в 14:00"},
        WorstCase{"TheLongerTimeBeyondTheNormWinsOverTheFurtherPeakOfTheSameLevel",
                  {{"disk.sda.read_ms", 10, 21, 22}, {"disk.sda.read_ms", 11, 21, 22}, {"disk.sda.queue", 10, 0, 7}},
                  "disk.sda.read_ms",
                  "Том sda: время чтения: выше нормы 2 часа, максимум 22 мс 03.02 в 13:00"},
        WorstCase{"TheAlarmLevelWinsOverALongerTimeBeyondAtTheWarningLevel",
                  {{"disk.alpha.read_ms", 10, 25, 30}, {"disk.alpha.read_ms", 11, 25, 30}, {"disk.alpha.queue", 10, 3, 5},
                   {"disk.alpha.queue", 11, 3, 5}, {"disk.beta.queue", 12, 8.5, 9}},
                  "disk.beta.queue",
                  "Том beta: очередь к диску: выше нормы 1 час, максимум 9 шт 03.02 в 15:00"},
        WorstCase{"ALowerIsWorseSeriesComparesItsLevelToItsLow",
                  {{"disk.1c_log.free", 10, 4096, 30'000}, {"disk.sda.queue", 10, 0, 6}},
                  "disk.1c_log.free",
                  "Свободно на томе 1c_log: опускался ниже нормы, минимум 4096 МБ 03.02 в 13:00"},
        WorstCase{"AllWithinTheirNormsNamesNoRow",
                  {{"disk.root.free", 10, 55'000, 60'996.7}, {"disk.root.queue", 10, 0, 1}, {"disk.root.read_ms", 10, 5, 10}},
                  "",
                  "в норме"},
        WorstCase{"RowsWithoutANormAreNeverTheWorst", {{"disk.root.free", 10, 55'000, 60'996.7}}, "", "в норме"}),
    [](const ::testing::TestParamInfo<WorstCase>& info) { return info.param.what; });

TEST_F(OverviewTest, ATileWithinItsNormsStillHeadsWithItsSeriesNearestTheNorm) {
  bucket("points_1h", series("disk.sda.queue"), kDay + 10 * 3600, 0, 1);
  bucket("points_1h", series("disk.sdb.queue"), kDay + 10 * 3600, 0, 1.5);
  const auto o = overview(*store_, kDay, kDay + 2 * 86'400).value();
  const OverviewGroup& disks = tile(o, "disks");
  EXPECT_EQ(disks.verdict, Verdict::Normal);
  EXPECT_FALSE(disks.worst.has_value());
  EXPECT_EQ(disks.summary, "в норме");
  EXPECT_EQ(disks.max, 1.5);
  EXPECT_EQ(disks.unit, "шт");
  ASSERT_TRUE(disks.headline.has_value());
  EXPECT_EQ(disks.headline->key, "disk.sdb.queue");
}

// Two rows beyond their norms, one longer at the warning level, one shorter
// at the alarm level: the colour and the name are the alarm row's, and so is
// the number of a tile whose number comes from its rows.
TEST_F(OverviewTest, TheColourAndTheNameBelongToTheRowThatReachedTheHigherLevel) {
  const auto alpha = series("disk.alpha.queue");
  const auto beta = series("disk.beta.queue");
  bucket("points_1h", alpha, kDay + 10 * 3600, 3, 5);
  bucket("points_1h", alpha, kDay + 11 * 3600, 3, 5);
  bucket("points_1h", beta, kDay + 12 * 3600, 8.5, 9);
  bucket("points_1h", beta, kDay + 13 * 3600, 0, 1);
  const auto o = overview(*store_, kDay, kDay + 2 * 86'400).value();
  const OverviewGroup& disks = tile(o, "disks");
  EXPECT_EQ(disks.verdict, Verdict::Alarm);
  ASSERT_TRUE(disks.worst.has_value());
  EXPECT_EQ(disks.worst->key, "disk.beta.queue");
  EXPECT_EQ(disks.above_s, 3600);
  ASSERT_TRUE(disks.headline.has_value());
  EXPECT_EQ(disks.headline->key, "disk.beta.queue");
  EXPECT_EQ(disks.current, 0.5);
  EXPECT_EQ(disks.summary, "Том beta: очередь к диску: выше нормы 1 час, максимум 9 шт 03.02 в 15:00");

  // Only warnings: the longer one is named, in the warning colour.
  exec(*store_, "DELETE FROM points_1h WHERE series_id = " + std::to_string(beta));
  bucket("points_1h", beta, kDay + 12 * 3600, 2.5, 7);
  const auto after = overview(*store_, kDay, kDay + 2 * 86'400).value();
  const OverviewGroup& warned = tile(after, "disks");
  EXPECT_EQ(warned.verdict, Verdict::Warning);
  EXPECT_EQ(warned.worst->key, "disk.alpha.queue");
}

// A tile whose number is one series and whose named row is another says
// which series its number is.
TEST_F(OverviewTest, TheNumberOfTheOneCTileIsTheSessionsWhateverRowIsNamed) {
  const auto sessions = series("cluster.sessions");
  const auto errors = series("eventlog.base1.errors");
  bucket("points_1h", sessions, kDay + 10 * 3600, 40, 60);
  for (int h = 0; h < 3; ++h) bucket("points_1h", errors, kDay + (10 + h) * 3600, 200, 300);
  const auto o = overview(*store_, kDay, kDay + 2 * 86'400).value();
  const OverviewGroup& onec = tile(o, "onec");
  ASSERT_TRUE(onec.worst.has_value());
  EXPECT_EQ(onec.worst->key, "eventlog.base1.errors");
  ASSERT_TRUE(onec.headline.has_value());
  EXPECT_EQ(onec.headline->key, "cluster.sessions");
  EXPECT_EQ(onec.current, 50.0);
}

}  // namespace
}  // namespace qel_metrics_store::overview
