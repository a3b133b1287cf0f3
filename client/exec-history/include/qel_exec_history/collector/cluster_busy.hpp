// The process-wide gate that holds heavy work back while the 1C cluster
// answers slowly (rac poll durations) or the data disk is overloaded (its
// read and write latency). Copies of a ClusterBusy share one state, so the
// collector thread, the histories and the store maintenance worker all see
// the same flags; each copy keeps its own settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qel_platform/clock.hpp"

namespace qel_exec_history::cluster_busy {

using Instant = std::chrono::steady_clock::time_point;

struct ClusterBusyConfig {
  std::uint64_t poll_window = 30;
  std::uint64_t min_polls = 5;
  double slow_factor = 3.0;
  std::uint64_t calm_polls = 3;
  double enter_ms = 200.0;
  std::uint64_t enter_samples = 3;
  std::uint64_t calm_samples = 6;
  std::chrono::nanoseconds slow_margin = std::chrono::seconds(1);
  std::chrono::nanoseconds stale_after = std::chrono::seconds(600);
  std::chrono::nanoseconds max_hold = std::chrono::seconds(3600);
};

enum class HoldKind { SlowPoll, PollTimeout, DataDisk };

struct HoldReason {
  std::uint64_t last_ms = 0;
  std::uint64_t median_ms = 0;
  std::uint64_t busy_for_s = 0;
  HoldKind kind = HoldKind::SlowPoll;
  friend bool operator==(const HoldReason&, const HoldReason&) = default;
};

namespace disk {

// One step's latency of the data volume; the queue length is only logged.
struct DiskSample {
  std::optional<double> read_ms;
  std::optional<double> write_ms;
  std::optional<double> queue;
};

struct DiskOverload {
  std::string volume;
  Instant since;
  std::uint64_t since_unix = 0;
  std::uint64_t last_ms = 0;
  std::uint64_t peak_ms = 0;
  bool held_too_long = false;
  // Filled in the copy that disk_overload hands out.
  std::uint64_t busy_for_s = 0;
};

}  // namespace disk

struct ClusterBusyState;

class ClusterBusy {
 public:
  // A fresh state with the default settings on the system clock.
  ClusterBusy();
  ClusterBusy(ClusterBusyConfig config, std::shared_ptr<const qel_platform::Clock> clock);

  const ClusterBusyConfig& config() const { return config_; }
  // Whether two handles are copies of one gate.
  bool shares_state_with(const ClusterBusy& other) const { return state_ == other.state_; }

  // One rac poll: its duration and whether it ended by time-out.
  void observe_poll(std::chrono::nanoseconds duration, bool timed_out, Instant now) const;
  // One latency sample of the data volume.
  void observe_disk(std::string_view volume, const disk::DiskSample& sample) const;

  std::optional<disk::DiskOverload> disk_overload() const;
  // Asked by a history ("techlog_history", "eventlog_history") before a heavy round.
  bool postpone_heavy_round(std::string_view job) const;
  std::optional<HoldReason> hold_reason() const;
  // The silence and max-hold rules; every operation above runs them first.
  void expire_flags(Instant now) const;

 private:
  std::shared_ptr<ClusterBusyState> state_;
  ClusterBusyConfig config_;
  std::shared_ptr<const qel_platform::Clock> clock_;
};

}  // namespace qel_exec_history::cluster_busy
