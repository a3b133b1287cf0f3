// The one job object that caps all background MCP servers of a holder
// together. Every failure here only costs the caps: the server runs
// without them and the failure is logged.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qel_platform/job_object.hpp"

namespace qel_exec_core::mcp_host::job {

using JobError = qel_platform::jobs::Error;
using DiskCap = qel_platform::jobs::DiskCap;

// "off", "applied", "refused".
std::string_view disk_cap_text(DiskCap cap);

// The CPU share in hundredths of a percent, rounded half away from zero
// and kept within 1 to 10000.
std::uint32_t cpu_rate_of(float cpu_percent);

class Job {
 public:
  static std::expected<Job, JobError> create(std::uint64_t disk_bytes_per_sec, float cpu_percent,
                                             std::uint64_t memory_bytes_per_process,
                                             qel_platform::jobs::JobSystem& system);
  std::expected<void, JobError> assign(std::uint32_t pid) const { return handle_->assign(pid); }

  DiskCap disk_cap() const { return disk_cap_; }
  const std::optional<JobError>& disk_error() const { return disk_error_; }
  // False where the job only lowers priorities (Linux): its log says so.
  bool enforces_caps() const { return handle_->enforces_caps(); }
  std::string effect() const { return handle_->effect(); }

 private:
  Job(DiskCap cap, std::optional<JobError> error, std::shared_ptr<qel_platform::jobs::JobObject> handle)
      : disk_cap_(cap), disk_error_(std::move(error)), handle_(std::move(handle)) {}

  DiskCap disk_cap_;
  std::optional<JobError> disk_error_;
  std::shared_ptr<qel_platform::jobs::JobObject> handle_;
};

// Shared by a launcher, its copies and every background server they start;
// the job is made when the first of them is placed.
struct SharedJob {
  // For all placed servers together; 0: no disk cap. 32 MiB/s unless set.
  std::uint64_t disk_bytes_per_sec = 32ull << 20;
  // Of the whole machine, for all placed servers together.
  float cpu_percent = 10.0f;
  // Where the platform can cap memory only per process (Linux), each placed
  // server's address space.
  std::uint64_t memory_bytes_per_process = kDefaultMemoryBytesPerProcess;
  std::shared_ptr<qel_platform::jobs::JobSystem> system = qel_platform::jobs::system_jobs();

  std::mutex mutex;
  std::shared_ptr<const Job> job;  // empty until the first successful creation
  // Whether a placement has logged the job's whole effect; later ones
  // log only that it is the same.
  bool effect_logged = false;

  // Room for a Python server or DuckDB with its 2 GB working memory.
  static constexpr std::uint64_t kDefaultMemoryBytesPerProcess = 8ull << 30;
};

// Places a freshly started background server; answers the job it went into,
// or null when it runs uncapped. Never fails.
std::shared_ptr<const Job> place_in_job(SharedJob& holder, std::optional<std::uint32_t> pid, std::string_view program);

}  // namespace qel_exec_core::mcp_host::job
