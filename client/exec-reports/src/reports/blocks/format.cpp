/*
 * Turns numbers, durations and times into Russian report text, and maps Unix seconds to local
 * calendar days. Text helpers use a decimal comma and show a dash for values that are not finite.
 * Day helpers go through local_day, which adds the UTC offset and rejects days outside the years
 * -9999 to 9999. Days are counted from 1970-01-01, so they can be negative.
 */
#include "qel_exec_reports/reports/blocks/format.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace qel_exec_reports::reports::format {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

constexpr std::int64_t kFirstDay = std::chrono::sys_days{year{-9999} / 1 / 1}.time_since_epoch().count();
constexpr std::int64_t kLastDay = std::chrono::sys_days{year{9999} / 12 / 31}.time_since_epoch().count();

// Plain division rounds toward zero and would put the second before 1970 on day 0; here -1 / 86400
// gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

double round_tenths(double x) { return std::round(x * 10.0) / 10.0; }
bool whole(double r) { return std::fabs(r - std::round(r)) < 1e-9; }

}  // namespace

// Russian picks the form by the last digits: 21 takes one, 22 takes few, 25 takes many. The teens
// are tested first, because 11 to 14 and 111 to 114 take many despite their last digit.
std::string_view plural(std::uint64_t n, const PluralForms& forms) {
  const auto last_two = n % 100;
  const auto last = n % 10;
  if (last_two >= 11 && last_two <= 14) return forms.many;
  if (last == 1) return forms.one;
  if (last >= 2 && last <= 4) return forms.few;
  return forms.many;
}

std::string counted(std::uint64_t n, const PluralForms& forms) { return fmt::format("{} {}", n, plural(n, forms)); }

std::string one_decimal(double x) {
  if (!std::isfinite(x)) return "—";
  const double r = round_tenths(x);
  // Multiplying by ten inside round_tenths can overflow a huge finite value, hence the second
  // check.
  if (!std::isfinite(r)) return "—";
  // Plus zero turns a rounded -0 into 0.
  if (whole(r)) return fmt::format("{:.0f}", std::round(r) + 0.0);
  std::string text = fmt::format("{:.1f}", r);
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}

std::string times(double x) {
  if (!std::isfinite(x)) return "—";
  const double r = round_tenths(x);
  const std::string t = one_decimal(r);
  // A fraction takes the fixed form, as in «в 1,5 раза»; whole numbers go through plural.
  if (!whole(r)) return fmt::format("в {} раза", t);
  const double clamped = std::max(0.0, std::round(r));
  // Casting a double of 2^64 or more to a 64-bit integer is undefined, so the count is capped
  // first.
  const std::uint64_t n = clamped >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(clamped);
  return fmt::format("в {} {}", t, plural(n, kTimes));
}

// The unit is chosen before rounding, so 59.6 seconds reads «60 с», and 90 seconds reads «1,5
// мин».
std::string duration_us(double us) {
  if (!std::isfinite(us)) return "—";
  if (us < 1000.0) return "меньше 1 мс";
  const double seconds = us / 1e6;
  // Exact halves go to the even neighbour here.
  if (seconds < 0.1) return fmt::format("{:.0f} мс", us / 1000.0);
  if (seconds < 10.0) return one_decimal(seconds) + " с";
  if (seconds < 60.0) return fmt::format("{:.0f} с", seconds);
  if (seconds < 3600.0) return one_decimal(seconds / 60.0) + " мин";
  return one_decimal(seconds / 3600.0) + " ч";
}

std::string group_thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes where the digits left are a multiple of three: 1234567 is split before 234
    // and before 567. The no-break space keeps the number on one line.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += "\u00a0";
    out += digits[i];
  }
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Addition overflows just when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// At 75600 (21:00 UTC) with an offset of 10800 the sum is 86400, which is day 1. A saturated sum
// lies far outside the calendar and gives nullopt.
std::optional<std::int64_t> local_day(std::int64_t t, std::int32_t offset) {
  const std::int64_t d = floor_div(saturating_add(t, offset), 86400);
  if (d < kFirstDay || d > kLastDay) return std::nullopt;
  return d;
}

std::optional<std::string> day_month(std::int64_t d) {
  if (d < kFirstDay || d > kLastDay) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{d}}};
  return fmt::format("{:02}.{:02}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()));
}

std::uint32_t days_touched(std::int64_t from, std::int64_t to, std::int32_t offset) {
  if (from >= to) return 0;
  const auto first = local_day(from, offset);
  // The period excludes its end, so the last second is to - 1. From 0 to 86400 touches one day at
  // offset 0, but two at offset 3600.
  const auto last = local_day(to - 1, offset);
  if (!first || !last) return 0;
  const std::int64_t n = *last - *first + 1;
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

std::uint32_t distinct_days(std::span<const std::int64_t> times_s, std::int32_t offset) {
  std::set<std::int64_t> days;
  for (const auto t : times_s)
    if (const auto d = local_day(t, offset)) days.insert(*d);
  return days.size() > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                 : static_cast<std::uint32_t>(days.size());
}

}  // namespace qel_exec_reports::reports::format
