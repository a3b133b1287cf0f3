// Hours of technological-log files and the local wall-clock time they use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel_techlog_server::format::timestamp {

// A date and time without zone: the 1C server's (and this machine's) local
// wall-clock time.
using LocalDateTime = std::chrono::local_time<std::chrono::nanoseconds>;

struct TimestampError {
  enum class Kind { BadFileName, BadTimestamp, BadComponents };
  Kind kind = Kind::BadFileName;
  std::string detail;  // the file name, the record's message or the components

  std::string to_string() const;
};

// The hour a `YYMMDDHH.log` name stands for.
std::expected<LocalDateTime, TimestampError> parse_file_hour(std::string_view file_name);

// Whether the file's hour overlaps [from, to). A file whose name gives no
// hour belongs to every window: reading it reports its problem.
bool file_in_window(const std::filesystem::path& path, std::optional<LocalDateTime> from,
                    std::optional<LocalDateTime> to);

// A file is finished once its hour and five minutes of grace have passed.
bool file_closed(LocalDateTime file_hour, LocalDateTime now);

// The file's date and hour plus the record's minutes and seconds.
LocalDateTime record_datetime(LocalDateTime file_hour, std::uint32_t minute_second_seconds,
                              std::uint32_t nanos);

// An instant given with a zone, seen on this machine's wall clock.
LocalDateTime local_from_utc(std::chrono::sys_time<std::chrono::nanoseconds> instant,
                             std::chrono::seconds utc_offset);
// The same for a UTC reading of an RFC 3339 text; none when it does not fit
// the nanosecond clock (before 1677 or after 2262).
std::optional<LocalDateTime> local_from_unix(std::int64_t unix_seconds, std::uint32_t nanosecond,
                                             std::chrono::seconds utc_offset);

// The machine's local wall-clock time now.
LocalDateTime local_now();

}  // namespace qel_techlog_server::format::timestamp
