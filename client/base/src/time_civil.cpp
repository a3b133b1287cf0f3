/*
 * Converts between Unix time and calendar fields in the proleptic Gregorian calendar, using
 * integer arithmetic alone. Time points are reduced to whole seconds plus nanoseconds, then to
 * days plus the second of the day, and the days to a date. Division rounds down at these steps, so
 * instants before 1970 also get non-negative clock fields.
 */
#include "qel_base/time.hpp"

namespace qel_base::time {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero, so an inexact negative quotient is lowered by one: -1 /
  // 86400 becomes -1 instead of 0.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// Howard Hinnant's days-from-civil algorithms, counted from 0000-03-01 so that
// the leap day ends each year.
CivilDate civil_from_days(std::int64_t days) {
  // 719468 is the number of days from 0000-03-01 to 1970-01-01, and an era is 400 years or 146097
  // days.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: for doe = 146096 it keeps the result at 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March = 0. Day 0 of 1970 gives doy = 306 and mp = 10, hence January 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<std::int32_t>(year), month, day};
}

std::int64_t days_from_civil(const CivilDate& date) {
  // January and February belong to the preceding March-based year.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // The month must be 1 to 12; nothing here checks it.
  return kDays[month - 1];
}

CivilTime civil_from_unix(std::int64_t seconds, std::uint32_t nanosecond) {
  const std::int64_t days = floor_div(seconds, 86400);
  // For seconds = -1, days is -1 and this yields 86399, that is 23:59:59 on 1969-12-31.
  const std::int64_t sod = seconds - days * 86400;
  CivilTime t;
  t.date = civil_from_days(days);
  t.hour = static_cast<unsigned>(sod / 3600);
  t.minute = static_cast<unsigned>(sod % 3600 / 60);
  t.second = static_cast<unsigned>(sod % 60);
  t.nanosecond = nanosecond;
  return t;
}

CivilTime civil_from_time_point(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  // Rounding down keeps the remainder between 0 and 999'999'999, so the cast to unsigned holds for
  // times before 1970 too.
  const auto secs = floor<seconds>(ns);
  return civil_from_unix(secs.count(), static_cast<std::uint32_t>((ns - secs).count()));
}

}  // namespace qel_base::time
