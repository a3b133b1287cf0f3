/*
 * Checks how heavy hours and days are found and how the peaks block words them. The PeakStats
 * tests pass hand-made sketches and job records to the statistics functions, with no store behind
 * them. The PeaksBlock and PeaksChange tests write operation hours to a store, build the block
 * from it and read the headline, details and comparison. A load is heavy relative to a usual
 * level, so quiet hours must be written before one can stand out.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/peaks.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace peaks = reports::blocks::peaks;
using reports::blocks::background::JobsHour;

ms::Sketch total(std::uint64_t us) {
  ms::Sketch s;
  s.add(us);
  return s;
}

TEST(PeakStats, HoursAreJudgedAgainstTheSameHourOfOtherDays) {
  // Midnight UTC of day 20'000 since the epoch, so adding h * 3600 lands on hour h of that day.
  const std::int64_t d = 20'000 * 86400;
  std::map<std::int64_t, ms::Sketch> hours;
  // 10:00 on five days, the last one four times the usual; 11:00 on two days only.
  for (int i = 0; i < 5; ++i) hours[d + i * 86400 + 10 * 3600] = total(i == 4 ? 40'000 : 10'000);
  // The second 11:00 value is ninety times the first, yet must not be reported: two values are too
  // few for a usual level.
  hours[d + 11 * 3600] = total(10'000);
  hours[d + 86400 + 11 * 3600] = total(900'000);
  const auto stats = peaks::hour_stats(hours, {}, 0);
  EXPECT_TRUE(stats.has_usual);
  ASSERT_EQ(stats.heavy.size(), 1u);
  EXPECT_EQ(stats.heavy[0].bucket, peaks::Bucket{peaks::HourStart{d + 4 * 86400 + 10 * 3600}});
  EXPECT_TRUE(stats.heavy[0].time_heavy);
  EXPECT_NEAR(stats.heavy[0].time_ratio, 4.0, 0.1);

  // Two hours of one hour of day have no usual level.
  const std::map<std::int64_t, ms::Sketch> two{{d + 10 * 3600, total(1000)}, {d + 86400 + 10 * 3600, total(90'000)}};
  const auto none = peaks::hour_stats(two, {}, 0);
  EXPECT_FALSE(none.has_usual);
  EXPECT_TRUE(none.heavy.empty());

  // Job hours alone make loads; the later record of an hour wins.
  std::vector<JobsHour> jobs;
  // Days 0 to 3 get 0 at 03:00, then the record pushed after the loop replaces day 3 with 6. The
  // usual level is 0, so no ratio can be formed; the flag says so and the score stays 0.
  for (int i = 0; i < 4; ++i) jobs.push_back({d + i * 86400 + 3 * 3600, 0, 0, {}, {}});
  jobs.push_back({d + 3 * 86400 + 3 * 3600, 6, 0, {}, {}});
  const auto appeared = peaks::hour_stats({}, jobs, 0);
  ASSERT_EQ(appeared.heavy.size(), 1u);
  EXPECT_TRUE(appeared.heavy[0].jobs_usually_zero);
  EXPECT_EQ(peaks::score(appeared.heavy[0]), 0.0);
}

TEST(PeakStats, DaysByTheirLocalDateAndHeavyOrder) {
  const std::int64_t d = 20'000 * 86400;
  // With +3 h, keys at 21:00 UTC of a day fall on the next local date.
  std::map<std::int64_t, ms::Sketch> days;
  for (int i = 0; i < 4; ++i) days[d + i * 86400 - 3 * 3600] = total(10'000);
  days[d + 4 * 86400 - 3 * 3600] = total(40'000);
  const auto stats = peaks::day_stats(days, {}, 3 * 3600);
  ASSERT_EQ(stats.heavy.size(), 1u);
  // The last key is three hours before midnight of day 20'004, and the offset moves it exactly
  // onto that date. Without the offset it would count as day 20'003.
  EXPECT_EQ(stats.heavy[0].bucket, peaks::Bucket{peaks::LocalDay{20'004}});
  ASSERT_TRUE(stats.usual.time);
  EXPECT_NEAR(*stats.usual.time, 10'000, 100);

  // The scores are 3, 3, 0 and 1.6. A time ratio and a jobs ratio weigh the same, so the tie goes
  // to the earlier hour, 7:00. The load without a usual level scores 0 and comes last.
  std::vector<peaks::HeavyBucket> order(4);
  order[0].bucket = peaks::HourStart{9 * 3600};
  order[0].time_heavy = true;
  order[0].time_ratio = 3;
  order[1].bucket = peaks::HourStart{7 * 3600};
  order[1].jobs_heavy = true;
  order[1].jobs_ratio = 3;
  order[2].bucket = peaks::HourStart{3600};
  order[2].jobs_usually_zero = true;
  order[3].bucket = peaks::HourStart{0};
  order[3].time_heavy = true;
  order[3].time_ratio = 1.6;
  peaks::sort_heavy(order);
  std::vector<std::int64_t> starts;
  for (const auto& b : order) starts.push_back(std::get<peaks::HourStart>(b.bucket).ts);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{7 * 3600, 9 * 3600, 0, 3600}));
}

TEST(PeakStats, UsualLevelsNeedThreeValues) {
  // One 40 among four 10s leaves the level at 10 and the spread at 0, where a mean would give 16.
  // Missing job values are skipped, and the three zeros left are just enough for a level.
  const auto levels = peaks::usual_levels({{10, 0}, {10, 0}, {10, 0}, {10, std::nullopt}, {40, std::nullopt}});
  EXPECT_EQ(levels.time, 10.0);
  EXPECT_EQ(levels.time_spread, 0.0);
  EXPECT_EQ(levels.jobs, 0.0);
  EXPECT_FALSE(peaks::usual_levels({{1, 1}, {2, 2}}).time);
}

class PeaksBlock : public ::testing::Test {
 protected:
  reports::ReportBlock run(reports::ReportPeriod period) {
    const BlockArgsFixture fixture{{"Бух"}};
    const auto args = fixture.args(*rig.store, period, std::nullopt, 0);
    auto built = peaks::build(args, reports::block::new_block(reports::BlockId::Peaks));
    // Throws because gtest's fatal assertions compile only in functions that return void. The
    // exception fails the test and carries the store's message.
    if (!built) throw std::runtime_error(ms::to_string(built.error()));
    return std::move(built->block);
  }
  Rig rig;
};

TEST_F(PeaksBlock, HeadlineByWhatTheOperationsShow) {
  const std::int64_t from = kNow - 10 * 86400;
  // Data covers the first two of ten days. The run over the last day finds nothing and asks for
  // the tech log; the run over the covered days finds 2 * 24 = 48 hours, too few to judge.
  write_operation_hours(*rig.store, from, 2, {"Бух"}, 2, "r1");
  const auto none = run({kNow - 86400, kNow});
  EXPECT_EQ(none.state, reports::BlockState::NeedsEnable);
  EXPECT_EQ(none.enable_source, reports::EnableSource::Techlog);
  EXPECT_EQ(none.headline->text, "нужен техжурнал");

  const auto two_days = run({from, from + 2 * 86400});
  ASSERT_TRUE(two_days.headline);
  EXPECT_EQ(two_days.headline->text, "мало данных (48 часов техжурнала)");
  EXPECT_FALSE(two_days.headline->value);
  EXPECT_TRUE(two_days.details.empty());
  EXPECT_EQ(two_days.sources, (std::vector<reports::EnableSource>{reports::EnableSource::Techlog}));
  EXPECT_EQ(two_days.history.days, 2u);
}

TEST_F(PeaksBlock, EvenWeekHasNoPeaks) {
  const std::int64_t from = kNow - 7 * 86400;
  write_operation_hours(*rig.store, from, 7, {"Бух"}, 2, "r1");
  const auto block = run({from, kNow});
  ASSERT_TRUE(block.headline);
  EXPECT_EQ(block.headline->text, "выдающихся часов и дней не видно");
  EXPECT_TRUE(block.details.empty());
}

TEST_F(PeaksBlock, OneHeavyHourIsThePeak) {
  const std::int64_t from = kNow - 7 * 86400;
  write_operation_hours(*rig.store, from, 6, {"Бух"}, 1, "r1");
  const std::int64_t heavy_hour = kNow - 86400 + 14 * 3600;
  for (std::int64_t h = kNow - 86400; h < kNow; h += 3600) {
    ms::OperationHour batch{"techlog", "Бух", "r1", {}, h};
    ms::Sketch sketch;
    // Quiet hours take from 1000 µs a run at 00:00 to 3300 µs at 23:00, against 50 s in the heavy
    // one.
    const std::uint64_t us = h == heavy_hour ? 50'000'000 : 1000 + static_cast<std::uint64_t>((h / 3600) % 24) * 100;
    for (int i = 0; i < 5; ++i) sketch.add(us);
    ms::OperationHourStats stats;
    stats.operation = "Документ.Операция0";
    stats.kind = "posting";
    // The totals must agree with the sketch: five equal runs sum to 5 * us, and minimum equals
    // maximum.
    stats.op_count = 5;
    stats.sum_us = static_cast<std::int64_t>(us * 5);
    stats.min_us = static_cast<std::int64_t>(us);
    stats.max_us = static_cast<std::int64_t>(us);
    stats.sketch = sketch.encode();
    batch.operations.push_back(std::move(stats));
    must(ms::ops_write::write_operation_hour(*rig.store, batch));
  }
  const auto block = run({from, kNow});
  ASSERT_TRUE(block.headline);
  EXPECT_TRUE(block.headline->text.starts_with("пик — 31.12 14:00, в ")) << block.headline->text;
  EXPECT_TRUE(block.headline->text.ends_with(" выше обычного")) << block.headline->text;
  EXPECT_EQ(block.headline->unit, "×");
  ASSERT_FALSE(block.details.empty());
  EXPECT_EQ(block.details[0].title, "Тяжёлые часы");
  EXPECT_EQ(block.details[0].rows.at(0).cells.at(0).text, "31.12 14:00");
  EXPECT_TRUE(block.details[0].rows_by_harm);
}

TEST(PeaksChange, HeavyHoursAgainstTheComparePeriod) {
  struct Case {
    int weeks_before;  // collected weeks besides the compare one
    reports::ChangeVerdict verdict;
    const char* text;
  };
  // The count in the text includes the compare week: 2 + 1 = 3 weeks fall short of 4, while 7 + 1
  // = 8 allow a verdict.
  const Case cases[] = {{2, reports::ChangeVerdict::ShortHistory, "сравнение — после 4 недель сбора (есть 3)"},
                        {7, reports::ChangeVerdict::Worse, "▲ пиковых часов 3, в прошлом периоде 0"}};
  constexpr std::int64_t kDay = 86400;
  const std::int64_t from = kNow - 7 * kDay;
  for (const auto& c : cases) {
    Rig rig;
    auto& store = *rig.store;
    write_operation_hours(store, from - 7 * kDay, 14, {"Бух"}, 1, "r1");
    // Week 1 before the report is the compare week, already written above, so the loop starts at
    // 2. One run is enough to count a week as collected.
    for (int w = 2; w <= c.weeks_before + 1; ++w)
      write_operations(store, from - w * 7 * kDay + 3 * 3600, {{"Бух", "Документ.Операция0", "posting", {1000}}});
    // Three hours of the last day get five runs of 50 s each; they are the 3 hours in the expected
    // amount.
    for (int h = 14; h <= 16; ++h)
      write_operations(store, kNow - kDay + h * 3600,
                       {{"Бух", "Документ.Операция0", "posting", std::vector<std::uint64_t>(5, 50'000'000)}});
    const BlockArgsFixture fixture{{"Бух"}};
    const auto args = fixture.args(store, {from, kNow}, reports::ReportPeriod{from - 7 * kDay, from});
    auto built = peaks::build(args, reports::block::new_block(reports::BlockId::Peaks));
    ASSERT_TRUE(built);
    const auto& change = built->block.headline->change;
    ASSERT_TRUE(change) << c.weeks_before;
    EXPECT_EQ(change->verdict, c.verdict);
    EXPECT_EQ(change->text, c.text);
    if (c.verdict == reports::ChangeVerdict::Worse) {
      EXPECT_EQ(change->amount, (reports::ChangeAmount{3, reports::AmountUnit::Hours}));
    }
    const auto without = peaks::build(fixture.args(store, {from, kNow}), reports::block::new_block(reports::BlockId::Peaks));
    EXPECT_FALSE(without->block.headline->change);
  }
}

}  // namespace
}  // namespace qel_exec_reports::testing
