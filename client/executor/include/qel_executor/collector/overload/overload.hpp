// The closing report of a data-disk overload episode and the small time
// texts that the runner and the reports share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_executor::collector::overload {

// One data-disk overload episode of the runner, handed over when it ends.
struct OverloadEpisode {
  std::string volume;
  std::int64_t since = 0;           // Unix seconds
  std::uint64_t lost_at_start = 0;  // the runner's dropped points then
  std::uint64_t locked_batches = 0;
  bool writes_resumed = false;
};

// One WARN line on `qel::collector`.
void report_overload_end(const OverloadEpisode& episode, std::int64_t now, std::uint64_t dropped_points);

// "%H:%M" in the machine's local time.
std::string format_clock(std::int64_t unix_seconds);
// "%d.%m.%Y %H:%M" shifted by the offset.
std::string format_minute(std::int64_t unix_seconds, std::int64_t offset_s);
// "3 суток", "1 сутки", "5 ч".
std::string format_days(std::int64_t start, std::int64_t end, std::int64_t offset_s);

// Series inside a group: "…count" first, "…avg_ms" second, the rest after;
// equal classes compare equal so that a stable sort keeps their order.
bool series_suffix_order(std::string_view a, std::string_view b);

}  // namespace qel_executor::collector::overload
