// Zone-less local date-times as the history runners and the reports write
// them, converted with the rules of a time zone.
#include <array>

#include <fmt/format.h>

#include "qel_base/time.hpp"
#include "qel_exec_core/helpers.hpp"

namespace qel_exec_core {

namespace {

constexpr std::int64_t seconds_per_day = 86400;

struct Fields {
  qel_base::time::CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

// Seconds of the fields as if they were UTC.
std::int64_t naive_seconds(const Fields& f) {
  return qel_base::time::days_from_civil(f.date) * seconds_per_day + f.hour * 3600 + f.minute * 60 + f.second;
}

// Exactly `width` ASCII digits.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// "YYYY-MM-DD?HH:MM:SS" with `separator` in place of "?", the whole text.
std::optional<Fields> read_fields(std::string_view text, char separator) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != separator || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > qel_base::time::days_in_month(*year, *month)) {
    return std::nullopt;
  }
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return Fields{{static_cast<std::int32_t>(*year), *month, *day}, *hour, *minute, *second};
}

}  // namespace

std::optional<std::string> format_local_time(std::int64_t unix_seconds, const ZoneOffsetAt& zone) {
  // Beyond the years of the four-digit form the text would not read back.
  constexpr std::int64_t earliest = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t latest = 253402300799;    // 9999-12-31T23:59:59Z
  if (unix_seconds < earliest || unix_seconds > latest) return std::nullopt;
  const std::int64_t local = unix_seconds + zone(unix_seconds).count();
  if (local < earliest || local > latest) return std::nullopt;
  const auto t = qel_base::time::civil_from_unix(local);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.date.year, t.date.month, t.date.day, t.hour, t.minute,
                     t.second);
}

std::optional<std::int64_t> parse_local_time(std::string_view text, const ZoneOffsetAt& zone) {
  auto fields = read_fields(text, 'T');
  if (!fields) fields = read_fields(text, ' ');
  if (!fields) return std::nullopt;
  const std::int64_t wall = naive_seconds(*fields);
  // The offsets in force around the wall time cover both sides of any change.
  const std::array<std::int64_t, 3> probes = {wall - seconds_per_day, wall, wall + seconds_per_day};
  std::optional<std::int64_t> earliest;
  for (const auto probe : probes) {
    const std::int64_t candidate = wall - zone(probe).count();
    if (candidate + zone(candidate).count() != wall) continue;
    if (!earliest || candidate < *earliest) earliest = candidate;
  }
  return earliest;
}

}  // namespace qel_exec_core
