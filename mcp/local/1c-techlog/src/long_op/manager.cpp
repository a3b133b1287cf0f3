/*
 * Runs jobs on the submitted pool and keeps a handle and a cancel token for each under its id.
 * Both are shared with the pool task, so a task can still use them when its entry is gone from the
 * map. The task marks the record running, does the work and finishes the record, while readers get
 * copies. The manager's mutex is taken before a handle's or a token's, and nothing here takes them
 * the other way round, which would risk a deadlock.
 */
#include "long_op/manager.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace qel_techlog_server::long_op::manager {
namespace {

using std::chrono::seconds;

// Indexed by JobStatus's number, so the order must match the enum.
constexpr std::array<std::string_view, 5> status_texts = {"pending", "running", "done", "failed", "cancelled"};

// How long a finished job can still be asked about: 300 seconds when done, 30 when failed or
// cancelled. Unfinished jobs never get this far in purge_finished.
seconds retention(JobStatus state) { return state == JobStatus::done ? seconds{300} : seconds{30}; }

// Truncates toward zero, so 29.9 seconds count as 29; the result is negative when the clock was
// set back in between.
std::int64_t whole_seconds_between(TimePoint from, TimePoint to) {
  return std::chrono::duration_cast<seconds>(to - from).count();
}

// Assumes the remaining files go at the average rate so far: 3 of 10 files in 6 seconds is 0.5 a
// second, so the other 7 need 14. There is no estimate before the first file, after the last one
// or within the first whole second, which also keeps both divisions away from zero.
std::optional<std::uint64_t> estimate_eta(const JobProgress& p, std::int64_t elapsed) {
  if (p.processed_files == 0 || p.processed_files >= p.total_files || elapsed <= 0) return std::nullopt;
  const double rate = static_cast<double>(p.processed_files) / static_cast<double>(elapsed);
  const double eta = std::ceil(static_cast<double>(p.total_files - p.processed_files) / rate);
  // Converting a double beyond the integer's range is undefined, so it is clamped before the cast.
  if (eta >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(eta);
}

}  // namespace

bool CancelToken::set() {
  bool first = false;
  {
    // Under the lock, so a wait that has just seen the token clear cannot miss the wake.
    std::lock_guard lock(mutex_);
    // The exchange lets just one caller see the change from clear to set; cancel relies on this to
    // answer true once.
    first = !set_.exchange(true, std::memory_order_acq_rel);
  }
  changed_.notify_all();
  return first;
}

bool CancelToken::wait_for(std::chrono::milliseconds delay) const {
  std::unique_lock lock(mutex_);
  // The predicate makes an already set token return at once and a spurious wake go on waiting.
  return changed_.wait_for(lock, delay, [this] { return is_set(); });
}

std::string_view job_status_text(JobStatus status) { return status_texts.at(static_cast<std::size_t>(status)); }

bool is_final(JobStatus status) { return status != JobStatus::pending && status != JobStatus::running; }

JobHandle::JobHandle(JobRecord record, std::shared_ptr<const qel_platform::Clock> clock)
    : record_(std::move(record)), clock_(std::move(clock)) {}

void JobHandle::report_progress(std::uint64_t processed_files, std::uint64_t total_events) {
  std::lock_guard lock(mutex_);
  auto& p = record_.progress;
  p.processed_files = processed_files;
  p.total_events = total_events;
  if (p.total_files > 0) {
    // Capped, so a count above the total still reads as 1.0; with a total of 0 the progress is
    // left as it was.
    p.progress = std::min(1.0, static_cast<double>(processed_files) / static_cast<double>(p.total_files));
  }
  record_.eta_s = estimate_eta(p, whole_seconds_between(record_.started_at, clock_->now()));
}

void JobHandle::note_skipped(JobError error) {
  std::lock_guard lock(mutex_);
  ++record_.progress.skipped_count;
  if (record_.skipped_files.size() < max_kept_skipped_files) record_.skipped_files.push_back(std::move(error));
}

void JobHandle::set_stats(IndexStats stats) {
  std::lock_guard lock(mutex_);
  record_.stats = std::move(stats);
}

JobRecord JobHandle::copy() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void JobHandle::mark_running() {
  std::lock_guard lock(mutex_);
  record_.state = JobStatus::running;
}

void JobHandle::finish(const std::expected<void, JobError>& outcome, bool cancel_seen) {
  std::lock_guard lock(mutex_);
  // An error wins over a cancel: the job ends as failed even if it was already marked cancelled,
  // and its finish time is set anew below.
  if (!outcome) {
    record_.state = JobStatus::failed;
    record_.error = outcome.error();
  } else if (cancel_seen) {
    // A cancel request already marked it, with its own time.
    if (is_final(record_.state)) return;
    // Reached when the token was set by stop_all, which leaves the record's state alone.
    record_.state = JobStatus::cancelled;
  } else {
    record_.state = JobStatus::done;
    record_.progress.progress = 1.0;
  }
  record_.eta_s = 0;
  record_.finished_at = clock_->now();
}

void JobHandle::mark_cancelled() {
  std::lock_guard lock(mutex_);
  // A job that ended before the cancel keeps its own state and finish time.
  if (is_final(record_.state)) return;
  record_.state = JobStatus::cancelled;
  record_.eta_s = 0;
  record_.finished_at = clock_->now();
}

JobManager::JobManager(std::shared_ptr<const qel_platform::Clock> clock, std::shared_ptr<qel_platform::Random> random,
                       Submit submit)
    : clock_(std::move(clock)), random_(std::move(random)), submit_(std::move(submit)) {}

qel_base::Uuid JobManager::start(std::uint64_t total_files, JobWork work) {
  std::array<std::uint8_t, 16> bytes{};
  random_->fill(bytes);
  const auto id = qel_base::Uuid::v4_from_random(bytes);

  JobRecord record;
  record.id = id;
  record.started_at = clock_->now();
  record.progress.total_files = total_files;
  auto handle = std::make_shared<JobHandle>(std::move(record), clock_);
  auto token = std::make_shared<CancelToken>();
  {
    std::lock_guard lock(mutex_);
    // Registered before the work is submitted, so the job can be found by its id however fast the
    // work ends. The lock is released before submit_ runs.
    jobs_[id] = Entry{handle, token};
  }
  submit_([handle, token, work = std::move(work)] {
    handle->mark_running();
    const auto outcome = work(*handle, *token);
    // The token is read after the work returns, so work that succeeds although a cancel came in
    // still counts as cancelled.
    handle->finish(outcome, token->is_set());
  });
  return id;
}

void JobManager::purge_finished(TimePoint now) {
  std::lock_guard lock(mutex_);
  std::erase_if(jobs_, [now](const auto& item) {
    const auto record = item.second.handle->copy();
    if (!record.finished_at) return false;
    // A job done at 12:00:00 stays through 12:04:59 and goes from 12:05:00 on.
    return whole_seconds_between(*record.finished_at, now) >= retention(record.state).count();
  });
}

std::optional<JobRecord> JobManager::snapshot(const qel_base::Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second.handle->copy();
}

bool JobManager::cancel(const qel_base::Uuid& id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  // A finished job that is still kept has a clear token unless it was cancelled or stopped, so the
  // first cancel on it returns true while mark_cancelled leaves its record unchanged.
  if (it == jobs_.end() || !it->second.token->set()) return false;
  it->second.handle->mark_cancelled();
  return true;
}

// Sets the tokens and returns without waiting; the records change when the work itself ends.
void JobManager::stop_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : jobs_) entry.token->set();
}

}  // namespace qel_techlog_server::long_op::manager
