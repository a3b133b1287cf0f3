// UTC calendar arithmetic and the time texts the system writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qel_base::time {

struct CivilDate {
  std::int32_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 <-> proleptic Gregorian date (negative days allowed).
CivilDate civil_from_days(std::int64_t days);
std::int64_t days_from_civil(const CivilDate& date);

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

// A UTC instant broken into calendar fields.
struct CivilTime {
  CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;  // 0..999'999'999
};

CivilTime civil_from_unix(std::int64_t seconds, std::uint32_t nanosecond = 0);
CivilTime civil_from_time_point(std::chrono::system_clock::time_point t);

// Seconds since 1970-01-01T00:00:00Z as "YYYY-MM-DDTHH:MM:SSZ". The year is
// zero-padded to four characters counting its sign (0999, -001), and years
// from 10000 on take all their digits. For 0000..9999 the text is always 20
// characters and text order equals time order.
std::string format_ts(std::int64_t seconds);

// The log files' form: "YYYY-MM-DDTHH:MM:SS.ffffffZ" with microseconds; a
// year past 9999 gets a leading '+'.
std::string format_log_ts(std::chrono::system_clock::time_point t);

// The database's "form A": "YYYY-MM-DD HH:MM:SS[.fff|.ffffff|.fffffffff]+00:00",
// the fraction present only when not zero and as short as holds it exactly.
std::string format_form_a(std::chrono::system_clock::time_point t);

}  // namespace qel_base::time
