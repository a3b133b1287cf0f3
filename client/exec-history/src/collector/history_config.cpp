/*
 * Holds the time arithmetic behind the history settings: how far back readings go, how retry
 * pauses grow and whether work may run at a given time of day. Reading bounds are in whole
 * seconds, while time-of-day checks use nanoseconds since midnight so that fractions of a second
 * count.
 */
#include "qel_exec_history/collector/history_config.hpp"

#include <algorithm>
#include <variant>

namespace qel_exec_history::collector {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDayNanos = 86'400LL * 1'000'000'000;

std::int64_t seconds_of(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

std::int64_t whole_hours_up(Duration d) {
  const std::int64_t nanos_per_hour = kHour * 1'000'000'000;
  // Adding one nanosecond less than an hour before dividing rounds up: 90 minutes becomes 7200
  // seconds, exactly one hour stays 3600 and zero stays 0.
  return (d.count() + nanos_per_hour - 1) / nanos_per_hour * kHour;
}

std::int64_t nanos_of(ops_history::TimeOfDay t) {
  return static_cast<std::int64_t>(t.seconds) * 1'000'000'000 + t.nanos;
}

}  // namespace

void share_gate_and_flags(const cluster_busy::ClusterBusy& gate, OpsHistoryConfig& ops,
                          TechlogHistoryConfig& techlog, EventlogHistoryConfig& eventlog) {
  ops.gate = gate;
  techlog.gate = gate;
  eventlog.gate = gate;
  // The two flags cross over: each side learns whether the other is enabled, while all three
  // configurations get the same gate.
  ops.techlog_history_enabled = techlog.enabled;
  techlog.follow_index = ops.enabled;
}

std::int64_t deep_reading_bound(const OpsHistoryConfig& config, std::int64_t hour_start) {
  // The deeper of the two depths decides, so one bound serves both; the margins then move it
  // further into the past.
  const Duration depth = std::max(config.backfill_depth, config.techlog_depth);
  return hour_start - seconds_of(depth) - seconds_of(config.deep_margin) - whole_hours_up(config.deep_margin_hours);
}

std::int64_t light_reading_bound(const OpsHistoryConfig& config, std::int64_t hour_start) {
  // The later moment wins, so a light reading does not reach past the deep bound even when
  // fresh_window is longer.
  return std::max(deep_reading_bound(config, hour_start), hour_start - seconds_of(config.fresh_window));
}

Duration next_retry_backoff(Duration pause, Duration max) {
  // Comparing with half the maximum first avoids doubling a large pause past its range. With a
  // maximum of 60 s, 20 becomes 40, and 30 or more becomes 60.
  return pause >= max / 2 ? max : pause * 2;
}

bool window_contains(const WorkWindow& window, ops_history::TimeOfDay time) {
  if (std::holds_alternative<ops_history::Always>(window)) return true;
  if (std::holds_alternative<ops_history::Never>(window)) return false;
  const auto& hours = std::get<ops_history::Hours>(window);
  const std::int64_t t = nanos_of(time);
  const std::int64_t start = nanos_of(hours.start);
  const std::int64_t end = nanos_of(hours.end);
  if (end > start) return start <= t && t < end;
  // The window runs past midnight: 22:00 to 06:00 holds 23:00 and 05:59 but not 06:00. Equal start
  // and end cover the whole day.
  return t >= start || t < end;
}

bool heavy_round_fits(const WorkWindow& window, ops_history::TimeOfDay time, Duration heavy_round) {
  // The end wraps at midnight, so 23:30 plus one hour is tested as 00:30. As a window's end is
  // exclusive, a one-hour round begun at 05:00 does not fit a window closing at 06:00.
  const std::int64_t end = (nanos_of(time) + heavy_round.count() % kDayNanos) % kDayNanos;
  const ops_history::TimeOfDay end_time{.seconds = static_cast<std::uint32_t>(end / 1'000'000'000),
                                        .nanos = static_cast<std::uint32_t>(end % 1'000'000'000)};
  return window_contains(window, time) && window_contains(window, end_time);
}

}  // namespace qel_exec_history::collector
