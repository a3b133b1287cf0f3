/*
 * Checks how one heavy hour or day becomes a six-cell table row for the report. A test fills a
 * HeavyBucket by hand and passes it to neighbour_row with the UTC offset, the report's infobases
 * and the store. Time, jobs and the usual duration come from the bucket, while the last cell is
 * read from the moments in the store. Cells that can be sorted carry a number beside their text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fixture_store.hpp"
#include "qel_exec_reports/reports/blocks/heavy.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace peaks = reports::blocks::peaks;

// 2026-01-01 is day 20454; its 14:00 UTC hour.
constexpr std::int64_t kDayNumber = 20454;
// kNow is midnight UTC, so the hour start and the local day at offset 0 refer to the same date.
constexpr std::int64_t kHour = kNow + 14 * 3600;

// Durations are in microseconds and rise by 1 ms from 50 ms, so n = 40 covers 50 to 89 ms.
ms::Sketch executions(std::uint64_t n) {
  ms::Sketch s;
  for (std::uint64_t i = 0; i < n; ++i) s.add(50'000 + i * 1000);
  return s;
}

TEST(NeighbourRow, UsualCellByTheNumberOfExecutions) {
  Rig rig;
  // 29 executions are still too few to name a usual time. The other counts cover the Russian
  // plural forms: 21 takes the singular, 22 the second form, and 11 the third although it ends in
  // 1.
  const std::pair<std::uint64_t, const char*> cases[] = {{29, "мало данных (29 выполнений)"},
                                                         {21, "мало данных (21 выполнение)"},
                                                         {22, "мало данных (22 выполнения)"},
                                                         {11, "мало данных (11 выполнений)"},
                                                         {0, "мало данных (0 выполнений)"}};
  for (const auto& [n, text] : cases) {
    const auto sketch = executions(n);
    peaks::HeavyBucket b;
    b.bucket = peaks::HourStart{kHour};
    // The bucket holds a plain pointer, so the sketch has to live until the row is built.
    b.executions = &sketch;
    const auto row = peaks::neighbour_row(b, 0, {"Бух"}, *rig.store);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->cells.at(2).text, text);
  }
  const auto many = executions(40);
  peaks::HeavyBucket b;
  b.bucket = peaks::HourStart{kHour};
  b.executions = &many;
  // Of the 40 durations from 50 to 89 ms, 38 lie below 88 ms.
  EXPECT_EQ(peaks::neighbour_row(b, 0, {}, *rig.store)->cells.at(2).text, "обычно 69 мс · почти всегда < 88 мс");
  // No sketch gives a dash, while a sketch with zero executions gives the text about too little
  // data; the two must stay distinct.
  b.executions = nullptr;
  EXPECT_EQ(peaks::neighbour_row(b, 0, {}, *rig.store)->cells.at(2).text, "—");
}

TEST(NeighbourRow, TimeAndJobsCells) {
  Rig rig;
  peaks::HeavyBucket b;
  b.bucket = peaks::LocalDay{kDayNumber};
  // Microseconds: this is 7200 seconds, shown as 2 hours and sorted by 7200.0. The ratio 2.34 is
  // rounded to one decimal and printed with a comma.
  b.time = 7'200'000'000;
  b.time_heavy = true;
  b.time_ratio = 2.34;
  b.usual_time = 3'000'000'000;
  b.jobs = 7;
  // With a usual count of zero there is no ratio to name, so the cell says that the usual is 0.
  b.jobs_usually_zero = true;
  auto row = peaks::neighbour_row(b, 0, {}, *rig.store);
  ASSERT_TRUE(row);
  ASSERT_EQ(row->cells.size(), 6u);
  EXPECT_EQ(row->cells[0], (reports::TableCell{"01.01", std::nullopt}));
  EXPECT_EQ(row->cells[1], (reports::TableCell{"2 ч · в 2,3 раза", 7200.0}));
  EXPECT_EQ(row->cells[3], (reports::TableCell{"50 мин", std::nullopt}));
  EXPECT_EQ(row->cells[4], (reports::TableCell{"7 · обычно 0", 7.0}));
  EXPECT_EQ(row->cells[5].text, "—");
  b.jobs_usually_zero = false;
  b.jobs_heavy = true;
  b.jobs_ratio = 3;
  // The ratio is still 2.34 in the bucket, but it is printed for a heavy time only.
  b.time_heavy = false;
  row = peaks::neighbour_row(b, 0, {}, *rig.store);
  EXPECT_EQ(row->cells[1].text, "2 ч");
  EXPECT_EQ(row->cells[4].text, "7 · в 3 раза");
  // jobs_heavy and jobs_ratio stay set; without the value itself they are ignored, and the cell
  // has neither text nor a sort number.
  b.time.reset();
  b.jobs.reset();
  b.usual_time.reset();
  row = peaks::neighbour_row(b, 0, {}, *rig.store);
  EXPECT_EQ(row->cells[1], (reports::TableCell{"—", std::nullopt}));
  EXPECT_EQ(row->cells[3].text, "—");
  EXPECT_EQ(row->cells[4], (reports::TableCell{"—", std::nullopt}));
}

TEST(NeighbourRow, MomentsOfTheBucketInTheReportsInfobases) {
  Rig rig;
  // Written out of time order on purpose of the check: the cell must sort by time. A moment
  // without an infobase belongs to any report, while one from another infobase is left out. The
  // moment at kHour + 3600 opens the next hour, because a bucket's end is exclusive.
  const std::vector<ms::Moment> moments{
      {"k", "info", "collector", kHour + 900, "Третье", std::nullopt, std::nullopt},
      {"k", "info", "collector", kHour + 60, "Первое", std::nullopt, "Бух"},
      {"k", "info", "collector", kHour + 120, "Чужое", std::nullopt, "ЗУП"},
      {"k", "info", "collector", kHour + 600, "Второе", std::nullopt, std::nullopt},
      {"k", "info", "collector", kHour + 1800, "Четвёртое", std::nullopt, "Бух"},
      {"k", "info", "collector", kHour + 3600, "Следующий час", std::nullopt, std::nullopt},
      // 23:30 UTC is the next local day at +3 h.
      {"k", "info", "collector", kNow + 23 * 3600 + 1800, "Ночью", std::nullopt, std::nullopt},
  };
  must(ms::moments::write_moments(*rig.store, moments));
  struct Case {
    peaks::Bucket bucket;
    std::int32_t offset;
    std::string text;
  };
  // Four moments fit the hour, so three are named and an ellipsis stands for the rest. At +3
  // hours, 23:30 UTC on 1 January is 02:30 on the 2nd, hence the next day number. The largest day
  // number cannot be turned into seconds without overflow and must give a dash.
  const Case cases[] = {
      {peaks::HourStart{kHour}, 0, "Первое; Второе; Третье; …"},
      {peaks::HourStart{kHour + 3600}, 0, "Следующий час"},
      {peaks::HourStart{kHour - 3600}, 0, "—"},
      {peaks::LocalDay{kDayNumber}, 0, "Первое; Второе; Третье; …"},
      {peaks::LocalDay{kDayNumber + 1}, 3 * 3600, "Ночью"},
      {peaks::LocalDay{std::numeric_limits<std::int64_t>::max()}, 0, "—"},
  };
  for (const auto& c : cases) {
    peaks::HeavyBucket b;
    b.bucket = c.bucket;
    const auto row = peaks::neighbour_row(b, c.offset, {"Бух"}, *rig.store);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->cells.at(5).text, c.text) << row->cells.at(0).text;
  }
}

}  // namespace
}  // namespace qel_exec_reports::testing
