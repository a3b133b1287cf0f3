#include <gtest/gtest.h>

#include <algorithm>

#include "qel_metrics_store/overview.hpp"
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
  void bucket(const std::string& table, std::int64_t id, std::int64_t ts, double min, double max) {
    exec(*store_, "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " + std::to_string(ts) + ", " +
                      std::to_string(min) + ", " + std::to_string((min + max) / 2) + ", " + std::to_string(max) + ", 1)");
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

}  // namespace
}  // namespace qel_metrics_store::overview
