/*
 * Turns `YYMMDDHH.log` names into local hours, tests such an hour against a time window or the
 * present, and builds record times by adding the offset within the hour. UTC instants reach the
 * same wall clock through an `OffsetAt` callable, asked anew at each conversion. A malformed name
 * comes back as an error value, except in `file_in_window`, which then keeps the file.
 */
#include "format/timestamp.hpp"

#include <fmt/format.h>
#include <qel_base/time.hpp>
#include <qel_base/unicode.hpp>
#include <qel_platform/host.hpp>

namespace qel_techlog_server::format::timestamp {

namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks neither length nor digits: `hour_name_shape` must have accepted the name before.
unsigned two_digits(std::string_view text, std::size_t at) {
  return static_cast<unsigned>(text[at] - '0') * 10 + static_cast<unsigned>(text[at + 1] - '0');
}

bool is_log_extension(std::string_view ext) {
  return ext.size() == 3 && (ext[0] | 0x20) == 'l' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 'g';
}

// Eight digits, a dot and three letters of either case make twelve; the size is tested first so
// that the indexing stays in range.
bool hour_name_shape(std::string_view name) {
  if (name.size() != 12 || name[8] != '.' || !is_log_extension(name.substr(9))) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!is_digit(name[i])) return false;
  }
  return true;
}

}  // namespace

std::string TimestampError::to_string() const {
  switch (kind) {
    case Kind::BadFileName:
      return fmt::format("invalid techlog filename {}: expected `YYMMDDHH.log`", detail);
    case Kind::BadTimestamp:
      return "invalid timestamp inside record: " + detail;
    case Kind::BadComponents:
      return "invalid date/time components: " + detail;
  }
  return detail;
}

std::expected<LocalDateTime, TimestampError> parse_file_hour(std::string_view file_name) {
  if (!hour_name_shape(file_name)) {
    return std::unexpected(TimestampError{TimestampError::Kind::BadFileName, std::string(file_name)});
  }
  const int year = 2000 + static_cast<int>(two_digits(file_name, 0));
  const unsigned month = two_digits(file_name, 2);
  const unsigned day = two_digits(file_name, 4);
  const unsigned hour = two_digits(file_name, 6);
  // The month is checked before `days_in_month` is asked about it. `24022913.log` gives 2024-02-29
  // 13:00, `23022913.log` fails here.
  if (month < 1 || month > 12 || day < 1 || day > qel_base::time::days_in_month(year, month)) {
    return std::unexpected(TimestampError{TimestampError::Kind::BadComponents,
                                          fmt::format("{}-{:02}-{:02}", year, month, day)});
  }
  if (hour >= 24) {
    return std::unexpected(TimestampError{TimestampError::Kind::BadComponents, fmt::format("{:02}:00:00", hour)});
  }
  const auto days = qel_base::time::days_from_civil({year, month, day});
  return LocalDateTime{std::chrono::days{days} + hours{hour}};
}

bool file_in_window(const std::filesystem::path& path, std::optional<LocalDateTime> from,
                    std::optional<LocalDateTime> to) {
  const std::string name = path.filename().string();
  if (name.empty() || !qel_base::unicode::is_valid_utf8(name)) return true;
  const auto hour = parse_file_hour(name);
  if (!hour) return true;
  // The file covers [hour, hour + 1): one of 13:00 is left out by a `from` of 14:00 or a `to` of
  // 13:00, and kept by a `from` of 13:59.
  if (from && *from >= *hour + hours{1}) return false;
  if (to) return *hour < *to;
  return true;
}

bool file_closed(LocalDateTime file_hour, LocalDateTime now) {
  // A file of 13:00 is closed from 14:05:00 on, that second included.
  return file_hour + hours{1} + seconds{300} <= now;
}

LocalDateTime record_datetime(LocalDateTime file_hour, std::uint32_t minute_second_seconds,
                              std::uint32_t nanos) {
  const auto hour_start = std::chrono::floor<hours>(file_hour);
  // In a file of 13:00, 754 seconds give 13:12:34. The offset is not held to the hour: 3600 gives
  // 14:00.
  return hour_start + seconds{minute_second_seconds} + nanoseconds{nanos};
}

OffsetAt system_offset_at() {
  return [](std::chrono::sys_seconds instant) { return qel_platform::utc_offset_at(instant); };
}

OffsetAt fixed_offset(seconds offset) {
  return [offset](std::chrono::sys_seconds) { return offset; };
}

std::chrono::local_seconds local_seconds_at(std::chrono::sys_seconds instant, const OffsetAt& zone) {
  return std::chrono::local_seconds{instant.time_since_epoch() + zone(instant)};
}

LocalDateTime local_from_utc(std::chrono::sys_time<nanoseconds> instant, const OffsetAt& zone) {
  // The zone is asked in whole seconds, rounded down also before 1970; the fraction stays in the
  // sum.
  return LocalDateTime{instant.time_since_epoch() + zone(std::chrono::floor<seconds>(instant))};
}

LocalDateTime clamp_to_record_years(std::chrono::local_seconds seconds, nanoseconds fraction) {
  using namespace std::chrono;
  // A day of room on each side, for a leap second at the very end.
  constexpr local_seconds before_records{local_days{year{1999} / 12 / 31}};
  constexpr local_seconds after_records{local_days{year{2100} / 1 / 2}};
  // Compared while still in seconds, since a far year would overflow 64-bit nanoseconds. A moved
  // bound loses its fraction.
  if (seconds < before_records) return LocalDateTime{before_records};
  if (seconds >= after_records) return LocalDateTime{after_records};
  return LocalDateTime{seconds + fraction};
}

}  // namespace qel_techlog_server::format::timestamp
