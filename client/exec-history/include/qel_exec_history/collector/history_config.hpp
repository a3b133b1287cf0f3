// Timing, depth, budget and retry settings of the three background
// histories: operations, technological log and event log. A default-built
// record holds the defaults and a gate of its own; the collector set-up
// gives all of them the one gate of the process.
#pragma once

#include <chrono>
#include <cstdint>

#include "qel_exec_history/collector/cluster_busy.hpp"
#include "qel_exec_history/ops_history/index_state.hpp"

namespace qel_exec_history::collector {

// Durations are seconds and nanoseconds.
using Duration = std::chrono::nanoseconds;
using WorkWindow = ops_history::WorkWindow;

struct OpsHistoryConfig {
  Duration initial_delay = std::chrono::seconds(720);
  Duration interval = std::chrono::seconds(3600);
  Duration backfill_depth = std::chrono::seconds(1'209'600);
  Duration techlog_depth = std::chrono::seconds(2'592'000);
  Duration deep_margin = std::chrono::seconds(7200);
  Duration deep_margin_hours = std::chrono::seconds(5856);
  Duration thin_age = std::chrono::seconds(259'200);
  Duration empty_wait = std::chrono::seconds(172'800);
  Duration call_pause = std::chrono::seconds(5);
  Duration write_retry_pause = std::chrono::seconds(10);
  std::uint64_t write_retry_attempts = 12;
  Duration retry_backoff_start = std::chrono::seconds(3600);
  Duration retry_backoff_max = std::chrono::seconds(28'800);
  Duration fresh_window = std::chrono::seconds(10'800);
  Duration heavy_round = std::chrono::seconds(1920);
  cluster_busy::ClusterBusy gate;
  std::uint64_t catch_up_hours = 24;
  std::uint64_t backfill_hours = 6;
  std::uint64_t empty_streak_limit = 48;
  WorkWindow heavy_window = ops_history::Hours{.start = {.seconds = 3600, .nanos = 0},
                                               .end = {.seconds = 6 * 3600, .nanos = 0}};
  bool enabled = true;
  bool techlog_history_enabled = true;
  bool per_infobase_calls = false;
};

struct TechlogHistoryConfig {
  Duration initial_delay = std::chrono::seconds(480);
  Duration interval = std::chrono::seconds(3600);
  Duration backfill_depth = std::chrono::seconds(2'592'000);
  Duration call_pause = std::chrono::seconds(1);
  Duration write_retry_pause = std::chrono::seconds(10);
  std::uint64_t write_retry_attempts = 12;
  Duration retry_backoff_start = std::chrono::seconds(3600);
  Duration retry_backoff_max = std::chrono::seconds(28'800);
  cluster_busy::ClusterBusy gate;
  std::uint64_t catch_up_hours = 48;
  std::uint64_t backfill_hours = 48;
  std::uint64_t empty_streak_limit = 48;
  bool enabled = true;
  bool follow_index = false;
};

struct EventlogHistoryConfig {
  Duration initial_delay = std::chrono::seconds(300);
  Duration interval = std::chrono::seconds(3600);
  Duration catch_up_span = std::chrono::seconds(86'400);
  Duration backfill_span = std::chrono::seconds(86'400);
  Duration round_budget = std::chrono::seconds(1800);
  Duration backfill_depth = std::chrono::seconds(31'622'400);
  Duration call_pause = std::chrono::seconds(3);
  Duration write_retry_pause = std::chrono::seconds(10);
  std::uint64_t write_retry_attempts = 12;
  cluster_busy::ClusterBusy gate;
  std::uint64_t catch_up_portions = 24;
  std::uint64_t backfill_passes = 400;
  std::uint64_t backfill_stall_rounds = 24;
  bool enabled = true;
};

// The collector set-up's part: one gate for all three histories, and each of
// the two index histories told whether the other one runs.
void share_gate_and_flags(const cluster_busy::ClusterBusy& gate, OpsHistoryConfig& ops,
                          TechlogHistoryConfig& techlog, EventlogHistoryConfig& eventlog);

// The deep reading bound of the index (Unix seconds) for the hour that starts
// at `hour_start`: the deeper of the two depths, the margin and the extra
// margin in whole hours before it.
std::int64_t deep_reading_bound(const OpsHistoryConfig& config, std::int64_t hour_start);
// Outside the heavy work window: no earlier than the fresh window.
std::int64_t light_reading_bound(const OpsHistoryConfig& config, std::int64_t hour_start);

// The pause after a round with nothing to read: doubled, up to the maximum.
Duration next_retry_backoff(Duration pause, Duration max);

// A time of day lies inside the window; an hours window whose end is not
// after its start spans midnight.
bool window_contains(const WorkWindow& window, ops_history::TimeOfDay time);
// A heavy round may start at `time` only when the window holds both its start
// and its planned end.
bool heavy_round_fits(const WorkWindow& window, ops_history::TimeOfDay time, Duration heavy_round);

}  // namespace qel_exec_history::collector
