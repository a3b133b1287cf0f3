/*
 * Checks how two periods are compared and how the outcome is worded in Russian. Each case goes
 * through verdict_text, which weighs sample sizes, weekly history and rule sets before judging the
 * change itself. A second test pins the weekly noise that a change must exceed, in the unit of
 * each comparison mode. Inputs are built from a steady baseline with one property altered, so a
 * failing case points to one rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/blocks/compare.hpp"

namespace qel_exec_reports::reports {
namespace {

namespace cmp = operations::compare;
using cmp::ComparisonMode;

// Equal weeks have no noise, so with this history only the fixed threshold of the mode decides.
std::vector<std::optional<double>> flat(double v, int weeks = 8) { return std::vector<std::optional<double>>(weeks, v); }

// Gives both periods the same sample size; cases that need unequal counts, job totals or rule sets
// overwrite the fields afterwards.
cmp::ChangeInput input(std::vector<std::optional<double>> weekly, double previous, double current, std::uint64_t n = 100) {
  cmp::ChangeInput in;
  in.weekly = std::move(weekly);
  in.previous = previous;
  in.current = current;
  in.n_current = n;
  in.n_previous = n;
  return in;
}

TEST(PeriodComparison, VerdictsAndTexts) {
  struct Case {
    std::string name;
    cmp::ChangeInput in;
    ComparisonMode mode;
    ReportChange change;
  };
  // The weekly median is 100 and the median deviation 10, so the noise is 10 %. A rise of 6 %,
  // which is worse on a flat history, therefore counts as unchanged.
  auto wandering = input({90, 110, 90, 110, 90, 110, 100, 100}, 100, 106);
  // The value triples, yet differing rule sets take precedence and no amount is given, because the
  // two periods were not measured alike.
  auto rules = input(flat(100), 100, 300);
  rules.rules_current = {"r2"};
  rules.rules_previous = {"r1"};
  auto few_29 = input(flat(100), 100, 200);
  few_29.n_current = 29;
  // The current period has 100 executions, so the short count is the previous one and the text
  // must name it. 21 also exercises the Russian singular, выполнение, where 29 needs выполнений.
  auto few_21 = input(flat(100), 100, 200);
  few_21.n_previous = 21;
  // Rates of 2 and 5 per 100 jobs differ by 3 percentage points. Here the counts are errors: 5
  // against 2 is enough to judge, while 4 against 2 in the next variant is not.
  auto share = input(flat(2), 2, 5, 5);
  share.n_previous = 2;
  share.jobs_current = share.jobs_previous = 100;
  auto share_few = share;
  share_few.n_current = 4;
  share_few.current = 4;
  auto share_jobs = share;
  // Only one period is short of jobs, and its 12 is the number that appears in the text.
  share_jobs.jobs_previous = 12;
  // Five entries but only three measured weeks: empty weeks do not count towards the four
  // required.
  std::vector<std::optional<double>> three{std::nullopt, 1, std::nullopt, 1, 1};
  const double nan = std::nan("");
  // Exactly 5 % is still unchanged and 6 % is worse, so the threshold is exclusive. For Apdex the
  // direction flips: a fall of 5 hundredths is worse. Zero to zero is a change of 0 %, while zero
  // to 10 has no percentage and is worse without an amount. NaN, and a ratio such as 1e300 /
  // 1e-320 that overflows a double, are reported as too little data rather than as a number.
  const std::vector<Case> cases{
      {"worse 6 %", input(flat(100), 100, 106), ComparisonMode::RelativePercent,
       {ChangeVerdict::Worse, ChangeAmount{6, AmountUnit::Percent}, "▲ хуже 6 %"}},
      {"same 5 %", input(flat(100), 100, 105), ComparisonMode::RelativePercent,
       {ChangeVerdict::Same, ChangeAmount{5, AmountUnit::Percent}, "≈ как было"}},
      {"within weekly noise", wandering, ComparisonMode::RelativePercent,
       {ChangeVerdict::Same, ChangeAmount{6, AmountUnit::Percent}, "≈ как было"}},
      {"better 20 %", input(flat(100), 100, 80), ComparisonMode::RelativePercent,
       {ChangeVerdict::Better, ChangeAmount{-20, AmountUnit::Percent}, "✓ лучше 20 %"}},
      {"29 executions", few_29, ComparisonMode::RelativePercent,
       {ChangeVerdict::FewData, std::nullopt, "мало данных (29 выполнений)"}},
      {"21 executions", few_21, ComparisonMode::RelativePercent,
       {ChangeVerdict::FewData, std::nullopt, "мало данных (21 выполнение)"}},
      {"three weeks", input(three, 100, 200), ComparisonMode::RelativePercent,
       {ChangeVerdict::ShortHistory, std::nullopt, "сравнение — после 4 недель сбора (есть 3)"}},
      {"no weeks", input({}, 100, 200), ComparisonMode::RelativePercent,
       {ChangeVerdict::ShortHistory, std::nullopt, "сравнение — после 4 недель сбора (есть 0)"}},
      {"rules", rules, ComparisonMode::RelativePercent,
       {ChangeVerdict::RulesChanged, std::nullopt, "правила разбора сменились"}},
      {"apdex worse", input(flat(0.9), 0.90, 0.85), ComparisonMode::ApdexHundredths,
       {ChangeVerdict::Worse, ChangeAmount{-5, AmountUnit::ApdexHundredths}, "▲ хуже на 0,05"}},
      {"apdex better", input(flat(0.8), 0.80, 0.92), ComparisonMode::ApdexHundredths,
       {ChangeVerdict::Better, ChangeAmount{12, AmountUnit::ApdexHundredths}, "✓ лучше на 0,12"}},
      {"apdex same", input(flat(0.9), 0.90, 0.91), ComparisonMode::ApdexHundredths,
       {ChangeVerdict::Same, ChangeAmount{1, AmountUnit::ApdexHundredths}, "≈ как было"}},
      {"share worse", share, ComparisonMode::PercentPoints,
       {ChangeVerdict::Worse, ChangeAmount{3, AmountUnit::PercentPoints}, "▲ хуже 3 п.п."}},
      {"few errors", share_few, ComparisonMode::PercentPoints,
       {ChangeVerdict::FewData, std::nullopt, "мало данных (ошибок 4 и 2)"}},
      {"few jobs", share_jobs, ComparisonMode::PercentPoints,
       {ChangeVerdict::FewData, std::nullopt, "мало данных (заданий 12)"}},
      {"zero to zero", input(flat(0), 0, 0), ComparisonMode::RelativePercent,
       {ChangeVerdict::Same, ChangeAmount{0, AmountUnit::Percent}, "≈ как было"}},
      {"zero to some", input(flat(0), 0, 10), ComparisonMode::RelativePercent,
       {ChangeVerdict::Worse, std::nullopt, "▲ хуже"}},
      {"not a number", input(flat(1), nan, 10), ComparisonMode::RelativePercent,
       {ChangeVerdict::FewData, std::nullopt, "мало данных"}},
      {"amount past the range", input(flat(1), 1e-320, 1e300), ComparisonMode::RelativePercent,
       {ChangeVerdict::FewData, std::nullopt, "мало данных"}},
  };
  // The whole result is compared, so verdict, amount, unit and text must agree; the case name
  // identifies a mismatch.
  for (const auto& c : cases) EXPECT_EQ(cmp::verdict_text(c.in, c.mode), c.change) << c.name;
}

TEST(PeriodComparison, WeeklyNoiseInTheModesUnit) {
  const std::vector<double> weeks{90, 110, 90, 110, 90, 110, 100, 100};
  // Noise is the median distance from the median, here 10 around 100, taken as a percentage of
  // that median.
  EXPECT_DOUBLE_EQ(cmp::weekly_noise(weeks, ComparisonMode::RelativePercent), 10.0);
  // Deviations from 0.9 are 0, 0, 0.1 and 0.1. An even count averages the middle two, 0.05, which
  // is 5 hundredths.
  EXPECT_DOUBLE_EQ(cmp::weekly_noise({0.9, 0.8, 0.9, 1.0}, ComparisonMode::ApdexHundredths), 5.0);
  EXPECT_DOUBLE_EQ(cmp::weekly_noise({2, 4, 6}, ComparisonMode::PercentPoints), 2.0);
  EXPECT_DOUBLE_EQ(cmp::weekly_noise({}, ComparisonMode::RelativePercent), 0.0);
  // The median is -2, which cannot serve as a base for a percentage, so the noise is 0, the same
  // as for an empty history.
  EXPECT_DOUBLE_EQ(cmp::weekly_noise({-3, -1}, ComparisonMode::RelativePercent), 0.0);
  // The sign is dropped because the wording already says better or worse; the decimal mark is a
  // comma and two digits are always written.
  EXPECT_EQ(cmp::apdex_amount_text(-5), "0,05");
  EXPECT_EQ(cmp::apdex_amount_text(100), "1,00");
}

}  // namespace
}  // namespace qel_exec_reports::reports
