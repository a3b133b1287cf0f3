// Naive date-times of the 1C server: the log stores the server's local wall
// clock without a zone, and nothing here converts one.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/time.hpp"

namespace qel_eventlog_server::format {

struct NaiveDateTime {
  std::int64_t seconds = 0;     // since 1970-01-01 00:00:00 of the same wall clock
  std::uint32_t nanosecond = 0;  // 0..999'999'999

  // The fields must already be checked against the calendar.
  static NaiveDateTime from_civil(const qel_base::time::CivilTime& civil);
  qel_base::time::CivilTime civil() const;

  friend auto operator<=>(const NaiveDateTime&, const NaiveDateTime&) = default;
};

// Calendar-checked construction; none when a field is out of range.
std::optional<NaiveDateTime> make_datetime(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                           unsigned minute, unsigned second);

// Exactly 14 ASCII digits "YYYYMMDDhhmmss", checked by the calendar.
std::optional<NaiveDateTime> parse_compact_datetime(std::string_view digits);

// "YYYY-MM-DDTHH:MM:SS" with ".fff", ".ffffff" or ".fffffffff" only when the
// nanoseconds are not zero, as short as holds them exactly.
std::string format_event_datetime(const NaiveDateTime& value);

// "YYYY-MM-DDTHH:MM:SS", the fraction dropped.
std::string format_datetime_seconds(const NaiveDateTime& value);

}  // namespace qel_eventlog_server::format
