// UTC calendar arithmetic and the time texts the system writes.
#pragma once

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

// Seconds since 1970-01-01T00:00:00Z as "YYYY-MM-DDTHH:MM:SSZ". The year is
// zero-padded to four characters counting its sign (0999, -001), and years
// from 10000 on take all their digits. For 0000..9999 the text is always 20
// characters and text order equals time order.
std::string format_ts(std::int64_t seconds);

}  // namespace qel_base::time
