// Registry of long operations: each job's record, its cancellation flag and
// how long a finished job is kept. Job work runs on the pool the manager was
// given, never on the request loop's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "long_op/index_stats.hpp"
#include "qel_base/uuid.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_techlog_server::long_op::manager {

using TimePoint = std::chrono::system_clock::time_point;

enum class JobStatus { pending, running, done, failed, cancelled };
std::string_view job_status_text(JobStatus status);
bool is_final(JobStatus status);

struct JobError {
  std::string qel_code;
  std::string human_message;
};

struct JobProgress {
  double progress = 0.0;
  std::uint64_t total_files = 0;
  std::uint64_t processed_files = 0;
  std::uint64_t total_events = 0;
  std::uint64_t skipped_count = 0;
};

inline constexpr std::size_t max_kept_skipped_files = 20;

struct JobRecord {
  qel_base::Uuid id;
  std::optional<std::uint64_t> eta_s;
  IndexStats stats;
  std::vector<JobError> skipped_files;
  std::optional<JobError> error;
  JobProgress progress;
  TimePoint started_at;
  std::optional<TimePoint> finished_at;
  JobStatus state = JobStatus::pending;
};

// Set once, never cleared; read by the work between its steps.
class CancelToken {
 public:
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // True when this call set it. Wakes every wait.
  bool set();
  // Waits up to `delay`, less when the token is set meanwhile; true when set.
  bool wait_for(std::chrono::milliseconds delay) const;

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

class JobHandle {
 public:
  JobHandle(JobRecord record, std::shared_ptr<const qel_platform::Clock> clock);

  // Absolute counts, not increments.
  void report_progress(std::uint64_t processed_files, std::uint64_t total_events);
  void note_skipped(JobError error);
  void set_stats(IndexStats stats);

  JobRecord copy() const;

  void mark_running();
  // How the work ended: its error, or whether it saw the token set.
  void finish(const std::expected<void, JobError>& outcome, bool cancel_seen);
  // Cancelled now, when not final yet.
  void mark_cancelled();

 private:
  mutable std::mutex mutex_;
  JobRecord record_;
  std::shared_ptr<const qel_platform::Clock> clock_;
};

// The work of one job; it reads the token between its steps.
using JobWork = std::function<std::expected<void, JobError>(JobHandle&, const CancelToken&)>;
// Runs a task on a worker thread.
using Submit = std::function<void(std::function<void()>)>;

class JobManager {
 public:
  JobManager(std::shared_ptr<const qel_platform::Clock> clock, std::shared_ptr<qel_platform::Random> random,
             Submit submit);

  // Registers the job and hands its work to the pool; returns at once.
  qel_base::Uuid start(std::uint64_t total_files, JobWork work);
  void purge_finished(TimePoint now);
  std::optional<JobRecord> snapshot(const qel_base::Uuid& id) const;
  // False when the job is gone or was cancelled before.
  bool cancel(const qel_base::Uuid& id);
  // Asks every job's work to stop, as when the server ends.
  void stop_all();

  TimePoint now() const { return clock_->now(); }

 private:
  struct Entry {
    std::shared_ptr<JobHandle> handle;
    std::shared_ptr<CancelToken> token;
  };

  mutable std::mutex mutex_;
  std::map<qel_base::Uuid, Entry> jobs_;
  std::shared_ptr<const qel_platform::Clock> clock_;
  std::shared_ptr<qel_platform::Random> random_;
  Submit submit_;
};

}  // namespace qel_techlog_server::long_op::manager
