// RFC 3339 date-time texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qel_base::rfc3339 {

enum class Fraction {
  None,      // whole seconds
  Millis,    // always 3 digits
  Micros,    // always 6 digits
  Nanos,     // always 9 digits
  Shortest,  // none when zero, else the fewest of 3, 6, 9 that hold it exactly
};

enum class Zone {
  Z,         // "Z"
  PlusZero,  // "+00:00"
};

struct Style {
  Fraction fraction = Fraction::None;
  Zone zone = Zone::Z;
  char separator = 'T';  // between date and time
};

// UTC text of the instant, four-digit year (0000..9999 only, as RFC 3339 has it;
// later years print all their digits).
std::string format(std::chrono::system_clock::time_point t, const Style& style = {});

// An instant read from text, in UTC.
struct Instant {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanosecond = 0;  // 0..999'999'999
  friend bool operator==(const Instant&, const Instant&) = default;
};

// Reads "YYYY-MM-DD", then 'T', 't' or a blank, then "HH:MM:SS", an optional
// fraction of any number of digits (past nine they are dropped), then 'Z',
// 'z' or "+HH:MM"/"-HH:MM". Impossible dates and times are refused; a leap
// second (:60) reads as :59. The error is a short English reason.
std::expected<Instant, std::string> parse(std::string_view text);

// parse() as a time point; refuses instants that do not fit it (before
// 1677 or after 2262 for a nanosecond clock).
std::expected<std::chrono::system_clock::time_point, std::string> parse_time_point(std::string_view text);

}  // namespace qel_base::rfc3339
