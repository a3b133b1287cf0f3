/*
 * Builds the fixed timestamp layouts from civil UTC fields, sharing helpers for the date and clock
 * parts, and leaves the blank-separated layout to the RFC 3339 formatter.
 */
#include <fmt/format.h>

#include "qel_base/rfc3339.hpp"
#include "qel_base/time.hpp"

namespace qel_base::time {
namespace {

// Year padded to four characters counting the sign: 0999, -001, 10000.
std::string padded_year(std::int32_t year) { return fmt::format("{:04}", year); }

std::string clock_text(const CivilTime& t) { return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second); }

std::string date_text(const CivilDate& d, std::string year) { return fmt::format("{}-{:02}-{:02}", year, d.month, d.day); }

}  // namespace

// Whole seconds: 0 gives 1970-01-01T00:00:00Z.
std::string format_ts(std::int64_t seconds) {
  const CivilTime t = civil_from_unix(seconds);
  return date_text(t.date, padded_year(t.date.year)) + 'T' + clock_text(t) + 'Z';
}

std::string format_log_ts(std::chrono::system_clock::time_point tp) {
  const CivilTime t = civil_from_time_point(tp);
  // Years past 9999 get a plus sign here, +10000, which format_ts does not add.
  std::string year = t.date.year > 9999 ? fmt::format("+{}", t.date.year) : padded_year(t.date.year);
  // The fraction has six digits even when zero, and finer digits are cut.
  return fmt::format("{}T{}.{:06}Z", date_text(t.date, year), clock_text(t), t.nanosecond / 1000);
}

std::string format_form_a(std::chrono::system_clock::time_point t) {
  // Half a second past the epoch reads 1970-01-01 00:00:00.500+00:00.
  return rfc3339::format(t, {.fraction = rfc3339::Fraction::Shortest, .zone = rfc3339::Zone::PlusZero, .separator = ' '});
}

}  // namespace qel_base::time
