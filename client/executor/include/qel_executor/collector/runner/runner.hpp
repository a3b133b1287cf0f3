// The collector loop on the thread "qel-collector": it opens the store with
// growing delays, samples on a fixed step, writes batches, and stays silent
// while the collector service owns the store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "qel_exec_core/failure_streak.hpp"
#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_executor/collector/maintenance/maintenance.hpp"
#include "qel_executor/collector/runner/pacer.hpp"
#include "qel_executor/collector/runner/schedule.hpp"
#include "qel_executor/collector/runner/sources.hpp"
#include "qel_executor/collector/runner/stop_channel.hpp"
#include "qel_executor/collector/runner/store_port.hpp"
#include "qel_platform/process_search.hpp"

namespace qel_executor::collector::runner {

// Infobase name → series label of the per-infobase cluster sessions.
using ClusterSessionLabels = std::map<std::string, std::string>;

struct RunnerConfig {
  std::optional<std::uint64_t> infobase_count;
  std::filesystem::path store_path;
  jobs::CollectorTimings timings;
  ClusterSessionLabels cluster_session_labels;
  // True on ticks that sample and write; other jobs read it.
  std::shared_ptr<std::atomic<bool>> collector_writing;
  double db_event_wait_ms = 5000.0;
  std::uint32_t db_event_polls = 2;
  bool is_service = false;
  bool lower_priority = true;
  // Whether the heavy-work gate holds work back; empty without a gate.
  std::function<bool()> heavy_work_postponed;

  std::shared_ptr<Pacer> pacer;
  StoreOpener open_store;
  // Builds the tick's sources once the store is open.
  std::function<Sources()> make_sources;
};

enum class LoginNote { Unknown, Absent, Present };

struct SamplerState {
  Sources sources;
  ClusterSessionLabels cluster_session_labels;
  LoginNote cluster_login_note = LoginNote::Unknown;
  qel_exec_core::failure_streak::FailureStreak batch_streak{"collector.batch_write"};
  std::optional<std::chrono::steady_clock::time_point> busy_since;
  // CPU time of the process at the previous self sample.
  std::clock_t cpu_at = std::clock();
  std::chrono::steady_clock::time_point cpu_wall_at;
  // This process alone, for its memory.
  std::optional<qel_platform::process::ProcessTable> self_table;
};

struct TickContext {
  RunnerStore& store;
  SamplerState& state;
  RunnerSchedule& schedule;
  maintenance::MaintenanceHandle& maintenance;
  qel_exec_history::collector::thresholds_watch::ThresholdWatch& watch;
  const Pacer& pacer;
  bool lower_priority = true;
};

// Returns after the orderly stop, or at once when the stop message comes
// before the store is open.
void run(RunnerConfig config, StopReceiver stop);

// Starts the thread "qel-collector"; the error is the system's text.
std::expected<std::thread, std::string> spawn_collector_thread(RunnerConfig config, StopReceiver stop);

void write_threshold_moments(RunnerStore& store, const Pacer& pacer);

// One tick's sampling: every source whose due time has come.
SampleList sample(TickContext& tick, std::uint64_t now_ms, std::int64_t now);
// Writes or removes the note that the cluster needs no administrator login.
void save_cluster_login_note(SamplerState& state, RunnerStore& store, bool unneeded);

// Queues the tick's points, writes a batch when due, hands maintenance passes
// over, and returns the next step's due time.
std::uint64_t flush_batch(TickContext& tick, std::uint64_t noted_counter, std::chrono::steady_clock::time_point tick_start,
                          std::uint64_t now_ms, std::int64_t now, SampleList samples);

}  // namespace qel_executor::collector::runner
