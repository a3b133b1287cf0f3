// Hours of technological-log files and the local wall-clock time they use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// The local zone's offset from UTC in force at an instant (local = UTC +
// offset): an instant of summer is seen with the summer offset whatever the
// date today.
using OffsetAt = std::function<std::chrono::seconds(std::chrono::sys_seconds)>;

// This machine's zone, as the platform knows its rules.
OffsetAt system_offset_at();
// A zone with one offset all year.
OffsetAt fixed_offset(std::chrono::seconds offset);

// The instant on the zone's wall clock, in whole seconds of any year.
std::chrono::local_seconds local_seconds_at(std::chrono::sys_seconds instant, const OffsetAt& zone);
// The same to the nanosecond, for instants the nanosecond clock holds.
LocalDateTime local_from_utc(std::chrono::sys_time<std::chrono::nanoseconds> instant, const OffsetAt& zone);

// Records carry the dates of their file names, years 2000 to 2099. A bound
// given outside those years is moved to just beyond them: it selects what it
// would have selected, and it fits the nanosecond clock.
LocalDateTime clamp_to_record_years(std::chrono::local_seconds seconds, std::chrono::nanoseconds fraction);

}  // namespace qel_techlog_server::format::timestamp
