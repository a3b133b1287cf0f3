/*
 * Converts between calendar fields, a count of seconds with nanoseconds, and text, without
 * applying any zone. Parsed digits pass through make_datetime, which checks ranges before
 * from_civil does its unchecked arithmetic. Formatting goes the other way through civil(), and the
 * event format only appends a fraction to the seconds format.
 */
#include "format/datetime.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace qel_eventlog_server::format {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

std::string format_year(std::int32_t year) {
  // Widened before negating, since the lowest 32-bit value has no positive counterpart. Year -5
  // gives "-0005", and 10000 gives "+10000" below.
  if (year < 0) return fmt::format("-{:04}", -static_cast<std::int64_t>(year));
  if (year > 9999) return fmt::format("+{}", year);
  return fmt::format("{:04}", year);
}

}  // namespace

NaiveDateTime NaiveDateTime::from_civil(const qel_base::time::CivilTime& civil) {
  const std::int64_t days = qel_base::time::days_from_civil(civil.date);
  // For example, 1970-01-02 01:02:03 is 1 * 86400 + 3600 + 120 + 3 = 90123.
  return {days * kSecondsPerDay + civil.hour * 3600 + civil.minute * 60 + civil.second, civil.nanosecond};
}

qel_base::time::CivilTime NaiveDateTime::civil() const {
  return qel_base::time::civil_from_unix(seconds, nanosecond);
}

std::optional<NaiveDateTime> make_datetime(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                           unsigned minute, unsigned second) {
  // The month is tested first, so days_in_month is asked only about months 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > qel_base::time::days_in_month(year, month)) return std::nullopt;
  // Second 60 is refused, so a leap second gives none.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  qel_base::time::CivilTime civil;
  civil.date = {static_cast<std::int32_t>(year), month, day};
  civil.hour = hour;
  civil.minute = minute;
  civil.second = second;
  return NaiveDateTime::from_civil(civil);
}

std::optional<NaiveDateTime> parse_compact_datetime(std::string_view digits) {
  if (digits.size() != 14) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Relies on the length and digit checks above. In "20240229123456", field(4, 2) reads 0 then 2
  // and gives month 2.
  auto field = [&](std::size_t at, std::size_t width) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + static_cast<unsigned>(digits[i] - '0');
    return value;
  };
  return make_datetime(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2));
}

std::string format_datetime_seconds(const NaiveDateTime& value) {
  const auto c = value.civil();
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", format_year(c.date.year), c.date.month, c.date.day, c.hour,
                     c.minute, c.second);
}

std::string format_event_datetime(const NaiveDateTime& value) {
  std::string text = format_datetime_seconds(value);
  const std::uint32_t ns = value.nanosecond;
  if (ns == 0) return text;
  // The fraction grows in groups of three digits: 120'000'000 gives ".120", 250'000 gives
  // ".000250" and 1'500 gives ".000001500".
  if (ns % 1'000'000 == 0) return text + fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return text + fmt::format(".{:06}", ns / 1'000);
  return text + fmt::format(".{:09}", ns);
}

}  // namespace qel_eventlog_server::format
