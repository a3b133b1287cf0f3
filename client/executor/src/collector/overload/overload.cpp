/*
 * Words the end of a disk overload for the log and formats times, spans and series order for
 * display. The formatters shift Unix seconds by a UTC offset and then do plain day arithmetic on
 * the local seconds. Additions and subtractions that could overflow saturate instead, and times
 * beyond the calendar range are printed as raw seconds, so extreme input still gives some text.
 */
#include "qel_executor/collector/overload/overload.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <optional>

#include "qel_observability/log.hpp"
#include "qel_platform/host.hpp"

namespace qel_executor::collector::overload {
namespace {

namespace chr = std::chrono;
constexpr std::int64_t kDay = 86400;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Subtracting a negative number can only overflow upwards, and a positive one only downwards.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Plain division rounds towards zero, which would put the second before the epoch on day 0. Here
// -1 / 86400 gives 0 - 1 = -1, the day before. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Civil {
  chr::year_month_day date;
  std::int64_t second_of_day = 0;
};

// Years the calendar types hold; outside them the caller writes seconds.
std::optional<Civil> civil(std::int64_t local_seconds) {
  constexpr std::int64_t kLimitDays = 11'000'000;  // well inside year ±32767
  const std::int64_t days = floor_div(local_seconds, kDay);
  if (days > kLimitDays || days < -kLimitDays) return std::nullopt;
  const chr::sys_days day{chr::days{days}};
  // Because the day was rounded down, the remainder lies in 0 to 86399 for negative times too: -1
  // gives day -1 and second 86399.
  return Civil{chr::year_month_day{day}, local_seconds - days * kDay};
}

std::string clock_text(std::int64_t local_seconds, bool with_date, std::int64_t raw) {
  const auto c = civil(local_seconds);
  // raw is the time before the offset was added, so the fallback shows the caller's own number.
  if (!c) return std::to_string(raw);
  const auto hh = c->second_of_day / 3600;
  const auto mm = c->second_of_day % 3600 / 60;
  if (!with_date) return fmt::format("{:02}:{:02}", hh, mm);
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", static_cast<unsigned>(c->date.day()),
                     static_cast<unsigned>(c->date.month()), static_cast<int>(c->date.year()), hh, mm);
}

std::string day_word(std::int64_t n) {
  // 1, 21 and 101 take the singular form, while 11 and 111 do not.
  const bool one = n % 10 == 1 && !(n % 100 >= 11 && n % 100 <= 14);
  return fmt::format("{} {}", n, one ? "сутки" : "суток");
}

int suffix_class(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name without a dot is compared whole, so plain "count" also ranks first.
  const std::string_view tail = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (tail == "count") return 0;
  if (tail == "avg_ms") return 1;
  return 2;
}

}  // namespace

void report_overload_end(const OverloadEpisode& episode, std::int64_t now, std::uint64_t dropped_points) {
  // The counter is a running total, so the loss is its growth since the start: 150 now against 120
  // then is 30. A total below the starting one counts as 0 instead of wrapping round.
  const std::uint64_t lost = dropped_points > episode.lost_at_start ? dropped_points - episode.lost_at_start : 0;
  if (episode.writes_resumed) {
    const std::string tail = lost > 0 ? fmt::format("{} more oldest points dropped after writes resumed", lost)
                                      : std::string("no more data lost");
    const std::string message = fmt::format("disk {}: calm again at {} (overloaded since {}); {}", episode.volume,
                                            format_clock(now), format_clock(episode.since), tail);
    qel_observability::warn("qel::collector", message,
                            {{"volume", episode.volume}, {"since_unix", episode.since}, {"until_unix", now}, {"lost_points", lost}});
    return;
  }
  const std::string tail =
      lost > 0 ? fmt::format("{} oldest points dropped over the memory limit", lost) : std::string("no data lost");
  const std::string message = fmt::format("disk {}: overloaded from {} to {}; metric writes were postponed, {}",
                                          episode.volume, format_clock(episode.since), format_clock(now), tail);
  qel_observability::warn("qel::collector", message,
                          {{"volume", episode.volume},
                           {"since_unix", episode.since},
                           {"until_unix", now},
                           {"locked_batches", episode.locked_batches},
                           {"lost_points", lost}});
}

std::string format_clock(std::int64_t unix_seconds) {
  constexpr std::int64_t kOffsetRange = 11'000'000LL * kDay;
  // Tested before the time zone lookup, so that far-off times never reach it.
  if (unix_seconds > kOffsetRange || unix_seconds < -kOffsetRange) return std::to_string(unix_seconds);
  const auto offset = qel_platform::utc_offset_at(chr::sys_seconds{chr::seconds{unix_seconds}});
  return clock_text(saturating_add(unix_seconds, offset.count()), false, unix_seconds);
}

std::string format_minute(std::int64_t unix_seconds, std::int64_t offset_s) {
  return clock_text(saturating_add(unix_seconds, offset_s), true, unix_seconds);
}

std::string format_days(std::int64_t start, std::int64_t end, std::int64_t offset_s) {
  const std::int64_t span = saturating_sub(end, start);
  // Whole multiples of 24 hours are counted as days wherever in the day they start.
  if (span > 0 && span % kDay == 0) return day_word(span / kDay);
  const std::int64_t local_start = saturating_add(start, offset_s);
  if (floor_div(local_start, kDay) * kDay == local_start && end > start) {
    const std::int64_t first = floor_div(local_start, kDay);
    // end is exclusive, so the last day is that of the second before it. A span of 47 hours from
    // local midnight touches two dates and gives 2; one of 23 hours touches one and falls through
    // to hours.
    const std::int64_t last = floor_div(saturating_add(end - 1, offset_s), kDay);
    const std::int64_t n = 1 + (last - first);
    if (n >= 2) return day_word(n);
  }
  // Hours are cut, not rounded: 5400 seconds gives 1. An empty or reversed span gives 0.
  return fmt::format("{} ч", span > 0 ? span / 3600 : 0);
}

// Puts count first, avg_ms second and the rest last. Names in the same class compare as
// equivalent.
bool series_suffix_order(std::string_view a, std::string_view b) { return suffix_class(a) < suffix_class(b); }

}  // namespace qel_executor::collector::overload
