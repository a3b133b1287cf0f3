// The collector thread's side of the techlog disk guard: the stored episode
// mark, the verdict of each step sent to the guard, and the guard's moments,
// marks and store-shrink requests served in the order they came.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_executor/collector/disk_guard/task.hpp"
#include "qel_executor/collector/maintenance/maintenance.hpp"
#include "qel_executor/collector/runner/store_port.hpp"

namespace qel_executor::collector::runner {

inline constexpr std::string_view kGuardMarkKey = "disk_guard.handled";
inline constexpr std::string_view kGuardReopenedKey = "disk_guard.reopened_at";

struct PendingShrink {
  disk_guard::ShrinkReply reply;
  // None while the maintenance worker did not take the request yet.
  std::optional<std::future<maintenance::ShrinkAnswer>> answer;
};

struct GuardLink {
  explicit GuardLink(disk_guard::task::RunnerHalf runner_half) : half(std::move(runner_half)) {}
  disk_guard::task::RunnerHalf half;
  // The disk the threshold watch forecasts; none: the verdict's own key.
  std::optional<std::string> disk_key;
  std::optional<std::string> waiting_mark;
  bool clear_pending = false;
  std::optional<PendingShrink> pending_shrink;
};

// One step's turn of the link, after the thresholds were checked.
void serve_guard(GuardLink& link, RunnerStore& store, qel_exec_history::collector::thresholds_watch::ThresholdWatch& watch,
                 maintenance::MaintenanceHandle& maintenance);

}  // namespace qel_executor::collector::runner
