// The data-disk half of the gate: slow and calm latency streaks.
#include <chrono>
#include <cmath>
#include <limits>

#include "collector/cluster_busy_state.hpp"
#include "qel_exec_history/collector/cluster_busy.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::cluster_busy {
namespace {

namespace obs = qel_observability;

// The larger of the two latencies; a NaN one counts as absent when the other is there.
std::optional<double> latency_of(const disk::DiskSample& sample) {
  if (sample.read_ms && sample.write_ms) {
    if (std::isnan(*sample.read_ms)) return sample.write_ms;
    if (std::isnan(*sample.write_ms)) return sample.read_ms;
    return std::max(*sample.read_ms, *sample.write_ms);
  }
  return sample.read_ms ? sample.read_ms : sample.write_ms;
}

// Whole milliseconds for logs and stored figures: 2.5 becomes 3, while NaN, infinity, zero and
// negative values become 0.
std::uint64_t rounded_ms(double latency) {
  if (!std::isfinite(latency) || latency <= 0) return 0;
  const double rounded = std::round(latency);
  // This is 2 to the power of 64, the first double beyond uint64_t; converting it or a larger one
  // would be undefined, so the result is clamped.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

// A wall clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t unix_seconds_of(std::chrono::system_clock::time_point wall) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Called by on_slow when a streak is long enough and no overload is up. The queue length is logged
// only if the sample has one.
void start_overload(ClusterBusyState& state, const ClusterBusyConfig& config, std::string_view volume,
                    const disk::DiskSample& sample, std::uint64_t latency_ms, Instant now, std::uint64_t wall_s) {
  if (sample.queue) {
    obs::info("qel::cluster_busy",
              "data disk overloaded: store maintenance and heavy log work are postponed, batches are written less often",
              {{"volume", volume},
               {"latency_ms", latency_ms},
               {"queue", *sample.queue},
               {"enter_ms", config.enter_ms},
               {"slow_samples", state.slow_streak}});
  } else {
    obs::info("qel::cluster_busy",
              "data disk overloaded: store maintenance and heavy log work are postponed, batches are written less often",
              {{"volume", volume},
               {"latency_ms", latency_ms},
               {"enter_ms", config.enter_ms},
               {"slow_samples", state.slow_streak}});
  }
  // The volume is copied into a string because the view belongs to the caller. since is a steady
  // instant for measuring age, since_unix the wall time of the same moment. busy_for_s stays 0
  // here, as disk_overload works it out on the copy it returns.
  state.overload = disk::DiskOverload{.volume = std::string(volume),
                                      .since = now,
                                      .since_unix = wall_s,
                                      .last_ms = latency_ms,
                                      .peak_ms = latency_ms,
                                      .held_too_long = false,
                                      .busy_for_s = 0};
}

// The streak goes on counting while an overload is up, but then only the last and peak latency
// change; since stays, so max_hold is measured from the start. With enter_samples at 3, the third
// slow sample in a row raises the overload.
void on_slow(ClusterBusyState& state, const ClusterBusyConfig& config, std::string_view volume,
             const disk::DiskSample& sample, std::uint64_t latency_ms, Instant now, std::uint64_t wall_s) {
  state.calm_streak = 0;
  state.slow_streak += 1;
  if (state.overload) {
    state.overload->last_ms = latency_ms;
    state.overload->peak_ms = std::max(state.overload->peak_ms, latency_ms);
  } else if (state.slow_streak >= config.enter_samples) {
    start_overload(state, config, volume, sample, latency_ms, now, wall_s);
  }
}

// Calm samples are counted even with no overload up. That cannot shorten a later one, because the
// slow samples that raise it set calm_streak to zero first.
void on_calm(ClusterBusyState& state, const ClusterBusyConfig& config, std::uint64_t latency_ms, Instant now) {
  state.slow_streak = 0;
  state.calm_streak += 1;
  if (state.calm_streak < config.calm_samples || !state.overload) return;
  obs::info("qel::cluster_busy", "data disk is calm again: postponed work may resume",
            {{"volume", state.overload->volume},
             {"latency_ms", latency_ms},
             {"peak_ms", state.overload->peak_ms},
             {"busy_s", whole_s(elapsed(now, state.overload->since))},
             {"calm_samples", state.calm_streak}});
  state.overload.reset();
}

}  // namespace

// Feeds one sample into the streaks under the lock. Expiry comes before the new sample time is
// stored, so that a long silence is noticed and old streaks are cleared first.
void ClusterBusy::observe_disk(std::string_view volume, const disk::DiskSample& sample) const {
  const Instant now = clock_->steady_now();
  const std::uint64_t wall_s = unix_seconds_of(clock_->now());
  std::lock_guard lock(state_->mutex);
  ClusterBusyState& state = *state_;
  expire_locked(state, config_, now);
  const std::optional<double> latency = latency_of(sample);
  // A sample without any latency does not refresh last_disk_sample_at, so a disk that stops
  // reporting latency goes stale.
  if (!latency) return;
  state.last_disk_sample_at = now;
  const std::uint64_t latency_ms = rounded_ms(*latency);
  // The raw latency is compared, not the rounded one. With enter_ms at 50, a latency of 50 or more
  // is slow and one below 25 is calm; 49.6 is logged as 50 but is not slow.
  if (*latency >= config_.enter_ms) {
    on_slow(state, config_, volume, sample, latency_ms, now, wall_s);
  } else if (*latency < config_.enter_ms * 0.5) {
    on_calm(state, config_, latency_ms, now);
  } else {
    // Reached between the two thresholds, and for NaN, which fails both comparisons. Both streaks
    // must start again, while an overload already up stays up; the gap keeps it from flickering
    // around a single threshold.
    state.slow_streak = 0;
    state.calm_streak = 0;
  }
}

}  // namespace qel_exec_history::cluster_busy
