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
#include "qel_exec_history/collector/db/query_stats_pending.hpp"
#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"
#include "qel_executor/collector/disk_guard/task.hpp"
#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_executor/collector/runner/disk_load.hpp"
#include "qel_executor/collector/runner/guard_link.hpp"
#include "qel_executor/collector/maintenance/maintenance.hpp"
#include "qel_executor/collector/runner/pacer.hpp"
#include "qel_executor/collector/runner/schedule.hpp"
#include "qel_executor/collector/runner/sources.hpp"
#include "qel_executor/collector/runner/stop_channel.hpp"
#include "qel_executor/collector/runner/store_port.hpp"
#include "qel_platform/process.hpp"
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

  // The companions on the jobs' runtime; each absent when it does not run.
  std::optional<disk_guard::task::RunnerHalf> guard;
  std::shared_ptr<const remote_disk::SampleCell> remote_disk;
  std::shared_ptr<db_snapshot::RequestChannel> db_snapshot_requests;
  // The volume label of the store's disk and the gate its latency feeds;
  // without both the batches ignore the disk's load.
  std::optional<std::string> data_volume;
  std::optional<qel_exec_history::cluster_busy::ClusterBusy> disk_gate;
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
  // Bytes the process had written at the previous self sample.
  std::optional<std::uint64_t> written_at = qel_platform::process::bytes_written();
  // This process alone, for its memory.
  std::optional<qel_platform::process::ProcessTable> self_table;
  std::optional<GuardLink> guard;
  std::optional<disk_load::DiskLoad> disk_load;
  std::shared_ptr<const remote_disk::SampleCell> remote_disk;
  std::shared_ptr<db_snapshot::RequestChannel> snapshot_requests;
  // The techlog volume as the remote disk task last published it.
  std::uint64_t disk_version_seen = 0;
  std::optional<remote_disk::TechlogDiskSample> disk_target;
  std::int64_t disk_target_since = 0;
  std::optional<std::string> disk_target_json;
  bool disk_window_restored = false;
  // Query points the store refused, written before the next portion.
  qel_exec_history::collector::db::query_stats::PendingPoints query_points;
  // Polls in a row with blocked sessions, and the trigger's two settings.
  std::uint32_t blocked_streak = 0;
  std::uint32_t blocked_ticks = 2;
  double lock_wait_ms = 5000.0;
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
// The remote disk task's newest sample, once: the watch's disk, the saved
// target, the forecast window and the free-space point.
void techlog_disk_sample(TickContext& tick, std::int64_t now, SampleList& out);
// Asks the DBMS snapshot task for an event snapshot when sessions stay
// blocked or lock waits grow.
void request_db_snapshot(SamplerState& state, const DbTickFigures& figures);

// Queues the tick's points, writes a batch when due, hands maintenance passes
// over, and returns the next step's due time.
std::uint64_t flush_batch(TickContext& tick, std::uint64_t noted_counter, std::chrono::steady_clock::time_point tick_start,
                          std::uint64_t now_ms, std::int64_t now, SampleList samples);

}  // namespace qel_executor::collector::runner
