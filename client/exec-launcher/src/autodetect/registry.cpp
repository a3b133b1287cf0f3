/*
 * Keeps autodetect jobs and their credentials in memory, the two maps each behind a mutex of their
 * own. A job is registered, gets its task attached, collects statuses and outcomes, and ends
 * through `mark_done` or `cancel`; the first of the two stamps `finished`, from which retention is
 * counted. No background work removes old jobs: registering, cancelling and reading a status or
 * result purge the expired ones first. Registration is refused while another job counts as
 * running.
 */
#include "qel_exec_launcher/autodetect/registry.hpp"

#include <algorithm>

namespace qel_exec_launcher::autodetect {

JobRegistry::JobRegistry(std::chrono::nanoseconds retention, std::shared_ptr<qel_exec_proto::Timer> timer)
    : retention_(retention), timer_(std::move(timer)) {}

// Expects the caller to hold `mutex_`. A job without a `finished` time never expires.
void JobRegistry::purge_expired() {
  const auto now = timer_->now();
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    AutodetectJob& job = it->second;
    // A task that ended without reaching its end counts from its start.
    if (!job.finished && job.task && job.task->finished()) job.finished = job.started;
    // A negative age counts as zero. With a retention of ten minutes, a job finished nine minutes
    // ago stays and one finished exactly ten minutes ago goes.
    const bool expired = job.finished && std::max(now - *job.finished, TimePoint::duration::zero()) >= retention_;
    it = expired ? jobs_.erase(it) : std::next(it);
  }
}

std::optional<std::string> JobRegistry::running_locked() const {
  for (const auto& [id, job] : jobs_) {
    // A job that has no task yet counts as running, which keeps a second registration out between
    // `register_job` and `attach_task`. A cancelled job stops counting at once, even if its task
    // is still winding down.
    if (!job.done && !job.cancel.is_cancelled() && (!job.task || !job.task->finished())) return id;
  }
  return std::nullopt;
}

std::expected<JobStart, std::string> JobRegistry::register_job(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  purge_expired();
  // The error value is the id of the job that is in the way.
  if (auto running = running_locked()) return std::unexpected(*std::move(running));
  AutodetectJob job;
  job.started = timer_->now();
  for (const PhaseId id : kPhaseIds) job.statuses.emplace(id, PhaseStatus::pending());
  // Taken before the job is moved into the map; the caller and the stored job then share one
  // secrets ledger.
  JobStart start{job.cancel, job.secrets};
  // An ended job with the same id that is still retained is replaced, results included.
  jobs_.insert_or_assign(job_id, std::move(job));
  return start;
}

void JobRegistry::attach_task(const std::string& job_id, JobTask task) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it != jobs_.end()) it->second.task = std::move(task);
}

bool JobRegistry::remove_job(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  return jobs_.erase(job_id) > 0;
}

std::optional<CancelledJob> JobRegistry::cancel(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  purge_expired();
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  AutodetectJob& job = it->second;
  job.cancel.cancel();
  if (!job.finished) job.finished = timer_->now();
  // The task is moved out so that the caller can abort it after the lock is released. A second
  // cancel of the same job still succeeds but returns no task.
  return CancelledJob{std::exchange(job.task, std::nullopt), job.secrets};
}

std::optional<std::string> JobRegistry::running_job() {
  std::lock_guard lock(mutex_);
  return running_locked();
}

std::optional<JobStatusView> JobRegistry::job_status(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  purge_expired();
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  const AutodetectJob& job = it->second;
  JobStatusView view{job_id, job.done, job.cancel.is_cancelled(), {}, job.fields};
  for (const auto& [id, status] : job.statuses) view.phases.at(static_cast<std::size_t>(id)) = status;
  return view;
}

// Can be asked of a job that is still running: a phase without a recorded outcome then shows as
// skipped.
std::optional<JobResultView> JobRegistry::job_result(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  purge_expired();
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  const AutodetectJob& job = it->second;
  JobResultView view{job_id, {}, job.fields, job.aliases};
  for (const PhaseId id : kPhaseIds) {
    auto& slot = view.phases.at(static_cast<std::size_t>(id));
    const auto outcome = job.outcomes.find(id);
    slot = outcome != job.outcomes.end() ? outcome->second : PhaseOutcome{id, PhaseStatus::skipped(), {}, {}};
  }
  return view;
}

void JobRegistry::clear_jobs() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
}

void JobRegistry::set_status(const std::string& job_id, PhaseId phase, PhaseStatus status) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it != jobs_.end()) it->second.statuses.insert_or_assign(phase, std::move(status));
}

// Merges a phase's outcome into the job. On a repeated field key the later outcome wins, while an
// alias is listed once, at its first place.
void JobRegistry::record(const std::string& job_id, const PhaseOutcome& outcome) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return;
  AutodetectJob& job = it->second;
  for (const auto& [key, value] : outcome.fields) job.fields.insert_or_assign(key, value);
  for (const auto& alias : outcome.aliases) {
    if (std::ranges::find(job.aliases, alias) == job.aliases.end()) job.aliases.push_back(alias);
  }
  // Marks the aliases as in use, so that the ledger's sweep leaves them in the keychain. The
  // ledger's mutex is taken inside the registry's here, so ledger code must not call back into the
  // registry.
  job.secrets->hand_out(outcome.aliases);
  job.outcomes.insert_or_assign(outcome.phase, outcome);
}

void JobRegistry::mark_done(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return;
  it->second.done = true;
  // A job cancelled earlier keeps the time of its cancellation.
  if (!it->second.finished) it->second.finished = timer_->now();
}

void CredentialsBuffer::store(const std::string& job_id, std::shared_ptr<const RunInput> input) {
  std::shared_ptr<const RunInput> earlier;  // released after the lock
  std::lock_guard lock(mutex_);
  auto& slot = records_[job_id];
  earlier = std::exchange(slot, std::move(input));
}

void CredentialsBuffer::take(const std::string& job_id) {
  // Declared before the lock so that it is destroyed after it: if this is the last owner, the
  // wiping in `~RunInput` runs without the mutex held.
  std::shared_ptr<const RunInput> taken;
  std::lock_guard lock(mutex_);
  const auto it = records_.find(job_id);
  if (it == records_.end()) return;
  taken = std::move(it->second);
  records_.erase(it);
}

void CredentialsBuffer::clear() {
  std::map<std::string, std::shared_ptr<const RunInput>, std::less<>> taken;
  std::lock_guard lock(mutex_);
  // The swap empties the buffer under the lock and leaves the release of the records to `taken`,
  // after unlocking.
  taken.swap(records_);
}

bool CredentialsBuffer::holds(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  return records_.contains(job_id);
}

}  // namespace qel_exec_launcher::autodetect
