// The shared state behind every copy of one ClusterBusy gate, and the rules
// that both halves of the gate run under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "qel_exec_history/collector/cluster_busy.hpp"

namespace qel_exec_history::cluster_busy {

struct ClusterBusyState {
  std::mutex mutex;
  // Cluster half.
  std::deque<std::chrono::nanoseconds> poll_durations;
  std::optional<Instant> busy_since;
  bool busy_timed_out = false;
  std::uint64_t busy_last_ms = 0;
  std::uint64_t busy_median_ms = 0;
  bool busy_held_too_long = false;
  std::optional<Instant> last_poll_at;
  std::uint64_t calm_count = 0;
  // Disk half.
  std::optional<disk::DiskOverload> overload;
  std::optional<Instant> last_disk_sample_at;
  std::uint64_t slow_streak = 0;
  std::uint64_t calm_streak = 0;
};

// Zero when the clock reads earlier than the instant.
inline std::chrono::nanoseconds elapsed(Instant now, Instant since) {
  return now < since ? std::chrono::nanoseconds::zero() : std::chrono::nanoseconds(now - since);
}
inline std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1'000'000;
}
inline std::uint64_t whole_s(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1'000'000'000;
}

// Runs with the state's lock held.
void expire_locked(ClusterBusyState& state, const ClusterBusyConfig& config, Instant now);

}  // namespace qel_exec_history::cluster_busy
