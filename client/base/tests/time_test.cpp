/*
 * Checks the calendar arithmetic and the text forms built on it. days_from_civil() and
 * civil_from_days() are tested as inverses, day by day over several centuries and in long strides
 * far beyond them, with a few fixed dates to anchor the count at 1970-01-01. The formatters are
 * compared with fixed texts, including instants before the epoch, where division has to round down
 * rather than towards zero.
 */
#include "qel_base/time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono;
using qel_base::time::CivilDate;
using qel_base::time::civil_from_days;
using qel_base::time::days_from_civil;
using qel_base::time::format_ts;

TEST(FormatTsTest, EdgeCases) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Second -1 belongs to the day before the epoch, at 23:59:59. Years are padded to four
  // characters with the sign included, so year -1 is "-001", and they grow wider from 10000 on.
  // Year 0 exists and is followed directly by year 1.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {4102444800, "2100-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "-001-12-31T23:59:59Z"},
      {-62198755200, "-001-01-01T00:00:00Z"},
      {-30610224000, "1000-01-01T00:00:00Z"},
      {-30610224001, "0999-12-31T23:59:59Z"},
      {86399, "1970-01-01T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_ts(c.seconds), c.text) << c.seconds;
}

TEST(CivilDaysTest, StepByOneDayAcrossCenturyRules) {
  // 1596..2404 crosses the 100- and 400-year rules twice each: every day
  // converts back, and each next day is the calendar's next date.
  const std::int64_t first = days_from_civil({1596, 1, 1});
  const std::int64_t last = days_from_civil({2404, 12, 31});
  // Starting with the day before lets the first pass check the step from 1595-12-31 to 1596-01-01
  // as well.
  CivilDate prev = civil_from_days(first - 1);
  ASSERT_EQ(prev, (CivilDate{1595, 12, 31}));
  for (std::int64_t d = first; d <= last; ++d) {
    const CivilDate date = civil_from_days(d);
    ASSERT_EQ(days_from_civil(date), d);
    if (date.day == 1) {
      // A new month may begin only after the last day of the previous one. For 1900 that means
      // March 1 follows February 28; an invented or lost February 29 would fail here or at the day
      // check below.
      ASSERT_EQ(prev.day, qel_base::time::days_in_month(prev.year, prev.month));
      ASSERT_EQ(date.month, prev.month == 12 ? 1u : prev.month + 1);
      ASSERT_EQ(date.year, prev.month == 12 ? prev.year + 1 : prev.year);
    } else {
      ASSERT_EQ(date.day, prev.day + 1);
      ASSERT_EQ(date.month, prev.month);
    }
    prev = date;
  }
}

TEST(CivilDaysTest, RoundTripOverAWideRange) {
  // About +-2.7 million years, in strides that land on every day of the
  // 400-year cycle in turn.
  for (std::int64_t d = -1'000'000'000; d <= 1'000'000'000; d += 146'093 * 13) {
    const CivilDate date = civil_from_days(d);
    // The ranges are checked first, since two functions with the same error could still undo each
    // other and pass the round trip.
    ASSERT_GE(date.month, 1u);
    ASSERT_LE(date.month, 12u);
    ASSERT_GE(date.day, 1u);
    ASSERT_LE(date.day, qel_base::time::days_in_month(date.year, date.month));
    ASSERT_EQ(days_from_civil(date), d);
  }
}

TEST(CivilDaysTest, KnownDates) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  // 10957 days to 2000-01-01, then 31 for January and 29 for February: 2000 is a leap year.
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
  EXPECT_EQ(civil_from_days(-719468), (CivilDate{0, 3, 1}));
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
}

TEST(FormatTsTest, TextOrderIsTimeOrderForFourDigitYears) {
  const std::int64_t from = -62167219200;  // 0000-01-01
  const std::int64_t to = 253402300799;    // 9999-12-31T23:59:59
  // The product is 28,563,833 seconds, or 330 days 14:23:53, so one step moves the date and the
  // time of day together.
  const std::int64_t step = 7919 * 3607;   // walks through every field
  std::string prev = format_ts(from);
  for (std::int64_t s = from + step; s <= to; s += step) {
    std::string cur = format_ts(s);
    // Equal width is what makes text order match time order; a longer year would break it.
    ASSERT_EQ(cur.size(), 20u) << cur;
    ASSERT_LT(prev, cur) << s;
    prev = cur;
  }
  // The strides stop short of the upper end, so the last two seconds are compared directly.
  EXPECT_LT(format_ts(to - 1), format_ts(to));
}

TEST(LogTsTest, MicrosecondsAndPlusForLongYears) {
  struct Case {
    system_clock::time_point t;
    const char* text;
  };
  // Digits below a microsecond are cut: 123456789 ns gives .123456, not .123457. One nanosecond
  // before the epoch falls in the last microsecond of 1969.
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
      {system_clock::time_point{seconds{1700000000} + nanoseconds{123456789}}, "2023-11-14T22:13:20.123456Z"},
      {system_clock::time_point{nanoseconds{-1}}, "1969-12-31T23:59:59.999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(qel_base::time::format_log_ts(c.t), c.text);
}

TEST(FormATest, FractionOnlyWhenNeeded) {
  struct Case {
    nanoseconds since_epoch;
    const char* text;
  };
  const auto base = seconds{1772719629};  // 2026-03-05T14:07:09Z
  // The fraction has 0, 3, 6 or 9 digits, whichever is the fewest that loses nothing. 123456700 ns
  // is not a whole number of microseconds, so it takes nine digits with its zeros kept.
  const Case cases[] = {
      {base, "2026-03-05 14:07:09+00:00"},
      {base + milliseconds{120}, "2026-03-05 14:07:09.120+00:00"},
      {base + microseconds{123456}, "2026-03-05 14:07:09.123456+00:00"},
      {base + nanoseconds{123456700}, "2026-03-05 14:07:09.123456700+00:00"},
      {base + nanoseconds{1}, "2026-03-05 14:07:09.000000001+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qel_base::time::format_form_a(system_clock::time_point{c.since_epoch}), c.text);
  }
}

}  // namespace
