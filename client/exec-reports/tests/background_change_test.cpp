/*
 * Checks the change shown in the headline of the background jobs block, where a report week is
 * compared with the week before it and judged against longer history. Each case describes its days
 * with a function; write stores them as hourly buckets and change_of builds the block and returns
 * its change. The whole result is compared: verdict, amount and text. Cases share one store, so
 * each needs its own label to keep its series apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/background.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace bg = reports::blocks::background;
using reports::AmountUnit;
using reports::ChangeAmount;
using reports::ChangeVerdict;
using reports::ReportChange;

constexpr std::int64_t kFrom = kNow - 7 * 86400;
// The comparison week ends exactly where the report week starts, so day -1 belongs to it and day 0
// to the report.
const reports::ReportPeriod kCompare{kFrom - 7 * 86400, kFrom};

// One day's hour of jobs: started, failed, mean seconds.
struct Day {
  double started, failed, avg;
  int hour = 10;
};
// Day i relative to the report's start (negative before it) gives its jobs,
// or none for a day without a record.
using Days = std::function<std::optional<Day>(int)>;

class BackgroundChange : public ::testing::Test {
 protected:
  void write(const std::string& label, const Days& days) {
    const auto started = must(ms::ensure_series(*rig.store, "eventlog." + label + ".jobs_started", "", "eventlog"));
    const auto failed = must(ms::ensure_series(*rig.store, "eventlog." + label + ".jobs_failed", "", "eventlog"));
    const auto avg = must(ms::ensure_series(*rig.store, "eventlog." + label + ".jobs_avg_seconds", "", "eventlog"));
    std::vector<ms::SeriesBucket> buckets;
    // Days 0 to 6 are the report, -7 to -1 the comparison, and the earlier ones only history. A
    // day without a record writes no buckets at all, which is not the same as a day with zero
    // jobs.
    for (int i = -60; i < 7; ++i) {
      const auto day = days(i);
      if (!day) continue;
      const std::int64_t ts = kFrom + i * 86400 + day->hour * 3600;
      buckets.push_back({started, ts, day->started, day->started, day->started, 1});
      buckets.push_back({failed, ts, day->failed, day->failed, day->failed, 1});
      buckets.push_back({avg, ts, day->avg, day->avg, day->avg, 1});
    }
    must(ms::write_buckets(*rig.store, ms::Layer::Hour, buckets));
  }

  std::optional<ReportChange> change_of(const std::string& label, reports::ReportPeriod compare = kCompare) {
    const BlockArgsFixture fixture{{label}};
    const auto args = fixture.args(*rig.store, {kFrom, kNow}, compare, 0);
    auto built = bg::build(args, reports::block::new_block(reports::BlockId::Background));
    // A failed build throws, so the test stops with the store's message instead of reading a block
    // that is not there.
    if (!built) throw std::runtime_error(ms::to_string(built.error()));
    return built->block.headline->change;
  }

  Rig rig;
};

TEST_F(BackgroundChange, FailureShareAndDurationJudgedAgainstEightWeeks) {
  struct Case {
    std::string name;
    Days days;
    ReportChange change;
  };
  const auto in_report = [](int i) { return i >= 0; };
  const auto in_compare = [](int i) { return i >= -7 && i < 0; };
  // Shares of 4 % and 0.8 % differ by 3.2 points, expected as 3; 13.5 s against 10 s is 35 %
  // longer. When failures fall but jobs slow down, the verdict is Worse, yet the amount is that of
  // the failures, which come first in the text. Daily failures of 3/7 and 1/7 add up to 3 and 1
  // over a week, too few to judge. Moving the comparison to hour 11 leaves no common hours for
  // durations either, hence FewData; with equal hours the durations alone give Same. Two jobs a
  // day make the 14 in the last text.
  const std::vector<Case> cases{
      {"more failures, same durations",
       [&](int i) { return Day{100, in_report(i) ? 4.0 : in_compare(i) ? 0.8 : 1.0, 10}; },
       {ChangeVerdict::Worse, ChangeAmount{3, AmountUnit::PercentPoints}, "▲ ошибок больше: 4 % заданий против 0,8 %"}},
      {"longer jobs", [&](int i) { return Day{100, 1, in_report(i) ? 13.5 : 10.0}; },
       {ChangeVerdict::Worse, ChangeAmount{35, AmountUnit::Percent}, "▲ задания идут дольше на 35 %"}},
      {"fewer failures, longer jobs",
       [&](int i) { return Day{100, in_report(i) ? 1.0 : 5.0, in_report(i) ? 13.5 : 10.0}; },
       {ChangeVerdict::Worse, ChangeAmount{-4, AmountUnit::PercentPoints},
        "✓ ошибок меньше: 1 % заданий против 5 %; ▲ задания идут дольше на 35 %"}},
      {"faster jobs", [&](int i) { return Day{100, 1, in_report(i) ? 8.0 : 10.0}; },
       {ChangeVerdict::Better, ChangeAmount{-20, AmountUnit::Percent}, "✓ задания идут быстрее на 20 %"}},
      {"nothing moved", [&](int) { return Day{100, 1, 10}; },
       {ChangeVerdict::Same, ChangeAmount{0, AmountUnit::Percent}, "≈ как было"}},
      {"two weeks of history",
       [&](int i) { return i >= -14 ? std::optional(Day{100, 1, 10}) : std::nullopt; },
       {ChangeVerdict::ShortHistory, std::nullopt, "сравнение — после 4 недель сбора (есть 2)"}},
      {"few errors and no common hours",
       [&](int i) { return Day{100, in_report(i) ? 3.0 / 7 : in_compare(i) ? 1.0 / 7 : 1.0, 10, in_compare(i) ? 11 : 10}; },
       {ChangeVerdict::FewData, std::nullopt, "мало данных (ошибок 3 и 1)"}},
      {"few errors, same durations", [&](int i) { return Day{100, in_report(i) ? 3.0 / 7 : in_compare(i) ? 1.0 / 7 : 1.0, 10}; },
       {ChangeVerdict::Same, ChangeAmount{0, AmountUnit::Percent}, "≈ как было"}},
      {"few jobs before", [&](int i) { return Day{in_compare(i) ? 2.0 : 100.0, 1, 10}; },
       {ChangeVerdict::FewData, std::nullopt, "мало данных (заданий 14)"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string label = "База" + std::to_string(i);
    write(label, cases[i].days);
    const auto change = change_of(label);
    EXPECT_EQ(change, cases[i].change) << cases[i].name << ": " << (change ? change->text : "none") << " "
                                       << (change && change->amount ? change->amount->value : -1);
  }
}

TEST_F(BackgroundChange, CompareWithoutJobsIsFewData) {
  // History is also shorter than four weeks here, but the empty comparison week decides the
  // verdict, and its text carries no count.
  write("Одна", [](int i) { return i >= 0 ? std::optional(Day{100, 1, 10}) : std::nullopt; });
  EXPECT_EQ(change_of("Одна"), (ReportChange{ChangeVerdict::FewData, std::nullopt, "мало данных"}));
}

TEST_F(BackgroundChange, NoChangeWithoutACompareOrWithFewJobs) {
  // One job a day gives seven in the report week. That yields no change at all, unlike a thin
  // comparison week, which yields FewData.
  write("Мало", [](int) { return Day{1, 0, 10}; });
  EXPECT_EQ(change_of("Мало"), std::nullopt);
}

}  // namespace
}  // namespace qel_exec_reports::testing
