/*
 * Checks the wording of report numbers and the choice of heavy days and hours. The format tests
 * run tables of input and expected Russian text through plural, rounding, duration and day-count
 * functions. The heavy-bucket tests pass hand-made buckets and usual levels to the peaks functions
 * and look at what is kept, labelled or compared with an earlier period. No store is involved, so
 * the cases are independent of each other, and many sit right at a rounding or selection limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/heavy.hpp"

namespace qel_exec_reports::reports {
namespace {

TEST(ReportFormat, RussianPluralForEveryWordSet) {
  // The last digit picks the form, except that 11 to 14 take the third one. The exception looks at
  // the last two digits, so 101 gives "час" but 111 gives "часов".
  const std::pair<std::uint64_t, const char*> hours[] = {{0, "часов"},  {1, "час"},   {2, "часа"},   {4, "часа"},
                                                         {5, "часов"},  {11, "часов"}, {12, "часов"}, {14, "часов"},
                                                         {21, "час"},   {22, "часа"},  {101, "час"},  {111, "часов"},
                                                         {112, "часов"}, {1004, "часа"}};
  for (const auto& [n, word] : hours) EXPECT_EQ(format::plural(n, format::kHours), word) << n;
  // Words are listed in the order for one, for two to four, and for the rest. The numbers 21, 22
  // and 11 below reach these three forms in turn, so a set with swapped words fails.
  const std::pair<const format::PluralForms*, std::vector<const char*>> sets[] = {
      {&format::kExecutions, {"выполнение", "выполнения", "выполнений"}},
      {&format::kJobs, {"задание", "задания", "заданий"}},
      {&format::kDays, {"день", "дня", "дней"}},
      {&format::kPostings, {"проведение", "проведения", "проведений"}},
      {&format::kTimes, {"раз", "раза", "раз"}},
      {&format::kPostingsDative, {"проведению", "проведениям", "проведениям"}},
      {&format::kReports, {"отчёт", "отчёта", "отчётов"}},
      {&format::kCalls, {"вызов", "вызова", "вызовов"}},
  };
  for (const auto& [forms, words] : sets) {
    EXPECT_EQ(format::plural(21, *forms), words[0]);
    EXPECT_EQ(format::plural(22, *forms), words[1]);
    EXPECT_EQ(format::plural(11, *forms), words[2]);
  }
  EXPECT_EQ(format::counted(29, format::kExecutions), "29 выполнений");
}

TEST(ReportFormat, NumbersWithOneDecimalAndMultipliers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round away from zero: 2.25 gives "2,3" and -1.25 gives "-1,3". A zero decimal is
  // dropped, so 2.96 prints as "3", and -0.04 must lose its minus sign as well. Values that are
  // not finite become a dash.
  const std::pair<double, const char*> decimals[] = {
      {3, "3"},        {2.96, "3"},   {2.94, "2,9"},         {0.05, "0,1"},   {-1.25, "-1,3"},
      {1234.5, "1234,5"}, {2.25, "2,3"}, {-0.04, "0"},       {1e21, "1000000000000000000000"},
      {std::nan(""), "—"}, {inf, "—"}, {-inf, "—"}};
  for (const auto& [x, text] : decimals) EXPECT_EQ(format::one_decimal(x), text) << x;
  // The word follows the rounded number: 4.96 becomes 5 and takes "раз". A number that keeps its
  // decimal, such as 1,5, takes "раза".
  const std::pair<double, const char*> multipliers[] = {
      {2, "в 2 раза"},   {4.96, "в 5 раз"},   {1, "в 1 раз"},    {11, "в 11 раз"},  {1.46, "в 1,5 раза"},
      {102, "в 102 раза"}, {111, "в 111 раз"}, {22, "в 22 раза"}, {21, "в 21 раз"}, {std::nan(""), "—"}};
  for (const auto& [x, text] : multipliers) EXPECT_EQ(format::times(x), text) << x;
}

TEST(ReportFormat, DurationsAndGroupedCounts) {
  // Input is in microseconds. Whole milliseconds round halves to even, so 2500 gives 2 and 3500
  // gives 4, unlike one_decimal. The unit changes to seconds at 100'000 us, and 9'960'000 us
  // rounds up to "10 с" without a decimal.
  const std::pair<double, const char*> durations[] = {
      {999, "меньше 1 мс"}, {1000, "1 мс"},  {2500, "2 мс"},      {3500, "4 мс"},       {99'000, "99 мс"},
      {100'000, "0,1 с"},  {2'540'000, "2,5 с"}, {9'960'000, "10 с"}, {42'400'000, "42 с"}, {90'000'000, "1,5 мин"},
      {7'200'000'000, "2 ч"}, {std::nan(""), "—"}};
  for (const auto& [us, text] : durations) EXPECT_EQ(format::duration_us(us), text) << us;
  // Groups are joined by a no-break space, so a number cannot be split across lines; an ordinary
  // space in the expected text would not match.
  const std::pair<std::uint64_t, const char*> groups[] = {
      {0, "0"}, {999, "999"}, {1000, "1\u00a0000"}, {1234567, "1\u00a0234\u00a0567"}};
  for (const auto& [n, text] : groups) EXPECT_EQ(format::group_thousands(n), text) << n;
}

TEST(ReportFormat, LocalDaysTouchedAndDistinct) {
  const std::int64_t day = 20'000 * 86400;
  // The end is exclusive: a full day from midnight to midnight touches one day, not two.
  EXPECT_EQ(format::days_touched(day, day + 86400, 0), 1u);
  EXPECT_EQ(format::days_touched(day - 3600, day + 3600, 0), 2u);
  EXPECT_EQ(format::days_touched(day, day, 0), 0u);
  // Shifted by three hours the same span runs from 03:00 to 03:00 of the next local day and so
  // touches two days.
  EXPECT_EQ(format::days_touched(day, day + 86400, 3 * 3600), 2u);
  // A start at the lowest 64-bit value yields 0 instead of an overflowed or enormous count.
  EXPECT_EQ(format::days_touched(std::numeric_limits<std::int64_t>::min(), 0, 0), 0u);
  const std::vector<std::int64_t> times{0, 3600, 86399};
  EXPECT_EQ(format::distinct_days(times, 0), 1u);
  // At +3 h the last second of the UTC day becomes 02:59:59 of the next one, while the first two
  // times stay on the earlier day.
  EXPECT_EQ(format::distinct_days(times, 3 * 3600), 2u);
  // A time just before the epoch belongs to the day before it, so the division into days has to
  // round down, not towards zero.
  EXPECT_EQ(format::distinct_days(std::vector<std::int64_t>{-1}, 0), 1u);
  EXPECT_EQ(format::distinct_days({}, 0), 0u);
  // Adding the offset to the highest 64-bit value would overflow, so such a time is left out of
  // the count.
  EXPECT_EQ(format::distinct_days(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}, 3600), 0u);
}

TEST(HeavyBuckets, LabelsOfDaysAndHours) {
  using namespace blocks::peaks;
  // 2026-03-05 is day 20517.
  EXPECT_EQ(day_or_hour_label(LocalDay{20517}, 0), "05.03");
  EXPECT_EQ(day_or_hour_label(HourStart{20517 * 86400 + 14 * 3600}, 0), "05.03 14:00");
  // The offset moves the date too: 22:00 UTC on 5 March is 01:00 on 6 March at +3 h.
  EXPECT_EQ(day_or_hour_label(HourStart{20517 * 86400 + 22 * 3600}, 3 * 3600), "06.03 01:00");
  EXPECT_EQ(day_or_hour_label(HourStart{-3600}, 0), "31.12 23:00");
  // Values too large for a calendar date give no label at all, for days as well as for hours.
  EXPECT_EQ(day_or_hour_label(LocalDay{std::numeric_limits<std::int64_t>::max()}, 0), std::nullopt);
  EXPECT_EQ(day_or_hour_label(HourStart{std::numeric_limits<std::int64_t>::max()}, 0), std::nullopt);
}

TEST(HeavyBuckets, HeavyDaysByTimeJobsAndJobsAppeared) {
  using namespace blocks::peaks;
  // `usual` holds the usual time and its spread, then the same pair for jobs. When `kept` is false
  // the result must be empty and the flags that follow are not looked at.
  struct Case {
    std::optional<double> time;
    std::optional<double> jobs;
    UsualLevels usual;
    bool kept;
    bool time_heavy;
    bool jobs_heavy;
    bool usually_zero;
  };
  // A time of 150 against a usual 100 is kept and 149 is not. A wider spread raises the bar: 160
  // fails once the spread is 20. A usual time of zero never makes a day heavy here, whereas jobs
  // that are usually zero count as having appeared from 5 on, which sets its own flag rather than
  // jobs_heavy.
  const Case cases[] = {
      {150, std::nullopt, {100, 10, std::nullopt, std::nullopt}, true, true, false, false},
      {149, std::nullopt, {100, 10, std::nullopt, std::nullopt}, false, false, false, false},
      {160, std::nullopt, {100, 20, std::nullopt, std::nullopt}, false, false, false, false},
      {150, std::nullopt, {0, 0, std::nullopt, std::nullopt}, false, false, false, false},
      {std::nullopt, 5, {std::nullopt, std::nullopt, 0, 0}, true, false, false, true},
      {std::nullopt, 4, {std::nullopt, std::nullopt, 0, 0}, false, false, false, false},
      {std::nullopt, 30, {std::nullopt, std::nullopt, 10, 2}, true, false, true, false},
      {std::nullopt, 14, {std::nullopt, std::nullopt, 10, 0}, false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto out = heavy_days({DayBucket{20517, c.time, c.jobs, nullptr}}, c.usual);
    ASSERT_EQ(out.size(), c.kept ? 1u : 0u) << c.time.value_or(-1) << " " << c.jobs.value_or(-1);
    // Leaves before out[0] is read, since the list is empty for a day that was not kept.
    if (!c.kept) continue;
    EXPECT_EQ(out[0].time_heavy, c.time_heavy);
    EXPECT_EQ(out[0].jobs_heavy, c.jobs_heavy);
    EXPECT_EQ(out[0].jobs_usually_zero, c.usually_zero);
    EXPECT_EQ(out[0].bucket, Bucket{LocalDay{20517}});
  }
  // Both measures exceed their usual level here, and each ratio is the value over its own usual
  // level: 300 / 100 and 30 / 10.
  const auto ratio = heavy_days({DayBucket{20517, 300, 30, nullptr}}, {100, 10, 10, 2});
  ASSERT_EQ(ratio.size(), 1u);
  EXPECT_DOUBLE_EQ(ratio[0].time_ratio, 3.0);
  EXPECT_DOUBLE_EQ(ratio[0].jobs_ratio, 3.0);
}

TEST(HeavyBuckets, HeavyHoursChangeScalesThePreviousPeriod) {
  using namespace blocks::peaks;
  const std::int64_t d0 = 20'000 * 86400;
  const Period week{d0, d0 + 7 * 86400};
  const Period week_before{d0 - 7 * 86400, d0};
  // Twice as long as the current week, so its count must be halved before the two can be compared.
  const Period fortnight_before{d0 - 14 * 86400, d0};
  struct Case {
    std::uint64_t a, b;
    Period previous;
    std::optional<HeavyHoursChange> change;
  };
  // A difference of 6 is reported, while 4 and 2 are not. For the fortnight, 20 hours scale to 20
  // * 7 / 14 = 10, so the difference is 25 - 10 = 15. The text still shows the unscaled counts and
  // adds the lengths in days because they differ. An empty previous period offers nothing to scale
  // by and gives no change.
  const Case cases[] = {
      {10, 4, week_before, HeavyHoursChange{"▲ пиковых часов 10, в прошлом периоде 4", 6, false}},
      {10, 6, week_before, std::nullopt},
      {4, 2, week_before, std::nullopt},
      {4, 10, week_before, HeavyHoursChange{"✓ пиковых часов 4, в прошлом периоде 10", -6, true}},
      {25, 20, fortnight_before,
       HeavyHoursChange{"▲ пиковых часов 25 за 7 дней, в прошлом периоде 20 за 14 дней", 15, false}},
      {10, 4, Period{d0, d0}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(heavy_hours_change(c.a, c.b, week, c.previous, 0), c.change) << c.a << " " << c.b;
}

}  // namespace
}  // namespace qel_exec_reports::reports
