// Every detection job of the process, in memory only, and the typed
// credentials of the running ones. One job runs at a time; finished jobs
// stay visible for the retention time.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_launcher/autodetect/cancel_token.hpp"
#include "qel_exec_launcher/autodetect/job_task.hpp"
#include "qel_exec_launcher/autodetect/phase.hpp"
#include "qel_exec_launcher/autodetect/run_input.hpp"
#include "qel_exec_launcher/autodetect/secrets.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_launcher::autodetect {

using TimePoint = qel_exec_proto::Timer::TimePoint;

struct AutodetectJob {
  std::vector<std::string> aliases;  // first-seen order, no repeats
  TimePoint started{};
  std::optional<TimePoint> finished;
  std::map<PhaseId, PhaseStatus> statuses;
  Outcomes outcomes;
  CancelToken cancel;
  Fields fields;
  std::optional<JobTask> task;
  bool done = false;
  std::shared_ptr<SecretLedger> secrets = std::make_shared<SecretLedger>();
};

// What a newly registered job's task shares with the registry.
struct JobStart {
  CancelToken cancel;
  std::shared_ptr<SecretLedger> secrets;
};

struct JobStatusView {
  std::string job_id;
  bool done = false;
  bool cancelled = false;
  std::array<PhaseStatus, 6> phases;  // T1 … T6
  Fields fields;
};

struct JobResultView {
  std::string job_id;
  std::array<PhaseOutcome, 6> phases;  // T1 … T6; skipped without an outcome
  Fields fields;
  std::vector<std::string> aliases;
};

nlohmann::json to_json(const JobStatusView& view);
nlohmann::json to_json(const JobResultView& view);

// What cancelling a job took from the registry.
struct CancelledJob {
  std::optional<JobTask> task;
  std::shared_ptr<SecretLedger> secrets;
};

class JobRegistry {
 public:
  JobRegistry(std::chrono::nanoseconds retention, std::shared_ptr<qel_exec_proto::Timer> timer);

  // The id of the job that is running, as the failure, when there is one.
  std::expected<JobStart, std::string> register_job(const std::string& job_id);
  // An unknown id drops the handle; the task runs on detached.
  void attach_task(const std::string& job_id, JobTask task);
  bool remove_job(const std::string& job_id);
  // Sets the job's signal and finished time and takes its task.
  std::optional<CancelledJob> cancel(const std::string& job_id);
  std::optional<std::string> running_job();
  std::optional<JobStatusView> job_status(const std::string& job_id);
  std::optional<JobResultView> job_result(const std::string& job_id);
  // Handles are dropped; tasks are not stopped.
  void clear_jobs();

  // The job's reports; an unknown id is ignored.
  void set_status(const std::string& job_id, PhaseId phase, PhaseStatus status);
  void record(const std::string& job_id, const PhaseOutcome& outcome);
  void mark_done(const std::string& job_id);

 private:
  void purge_expired();
  std::optional<std::string> running_locked() const;

  std::chrono::nanoseconds retention_;
  std::shared_ptr<qel_exec_proto::Timer> timer_;
  std::mutex mutex_;
  std::map<std::string, AutodetectJob, std::less<>> jobs_;
};

// The sink through which one job's task reports to the registry.
class RegistrySink final : public PhaseSink {
 public:
  RegistrySink(std::string job_id, std::shared_ptr<JobRegistry> registry)
      : job_id_(std::move(job_id)), registry_(std::move(registry)) {}
  void set_status(PhaseId id, PhaseStatus status) override { registry_->set_status(job_id_, id, std::move(status)); }
  void record(const PhaseOutcome& outcome) override { registry_->record(job_id_, outcome); }

 private:
  std::string job_id_;
  std::shared_ptr<JobRegistry> registry_;
};

// The typed credentials of the running jobs by job id.
class CredentialsBuffer {
 public:
  // Replaces (and releases) an earlier record of the id.
  void store(const std::string& job_id, std::shared_ptr<const RunInput> input);
  void take(const std::string& job_id);
  void clear();
  bool holds(const std::string& job_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const RunInput>, std::less<>> records_;
};

}  // namespace qel_exec_launcher::autodetect
