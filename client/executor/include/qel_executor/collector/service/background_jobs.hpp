// Starting and stopping the jobs that run beside the window or in the
// collector program: among the desktop processes only the holder of the
// client writer lock runs them; the others leave a retry thread waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "qel_exec_history/task.hpp"
#include "qel_executor/collector/disk_guard/task.hpp"
#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_executor/collector/remote_disk/task.hpp"
#include "qel_executor/collector/runner/stop_channel.hpp"
#include "qel_executor/collector/service/client_lock.hpp"
#include "qel_executor/collector/service/jobs_runtime.hpp"

namespace qel_executor::collector::service {

// A thread with its stop sender; the join handle may be absent.
struct Supervised {
  runner::StopSender stop;
  std::optional<std::thread> thread;
};

class BackgroundJobs {
 public:
  BackgroundJobs() = default;
  BackgroundJobs(BackgroundJobs&&) noexcept = default;
  BackgroundJobs& operator=(BackgroundJobs&&) noexcept = default;
  // A handle dropped without stop or detach is detached.
  ~BackgroundJobs();

  // Signals every job, joins the threads (the disk guard gets at most 30 s
  // to end its step) and releases the client writer lock last. Blocks; never call it inside an asynchronous task.
  void stop() &&;
  // Lets every job run on unsupervised; the lock stays held until the
  // process ends.
  void detach() &&;

  std::optional<Supervised> writer_retry;
  std::optional<Supervised> collector;
  std::optional<disk_guard::task::StopHalf> disk_guard;
  std::optional<ClientWriterLock> client_lock;
  std::optional<remote_disk::RemoteDiskHandle> remote_disk;
  std::optional<qel_exec_history::TaskHandle> eventlog;
  std::optional<qel_exec_history::TaskHandle> techlog;
  std::optional<qel_exec_history::TaskHandle> ops;
  std::optional<qel_exec_history::TaskHandle> bsp;
  std::optional<qel_exec_history::TaskHandle> oslog;
  bool db_snapshots = false;
  // Carries every job but the two threads; none when it could not start.
  std::shared_ptr<JobsRuntime> runtime;
  // The running servers of the jobs' launcher. They read and write through
  // the runtime, so the stop ends them before the runtime goes.
  std::shared_ptr<qel_exec_core::tool_invoke::ToolRegistry> servers;
};

struct JobsError {
  enum class Kind { ThreadNotStarted };
  Kind kind = Kind::ThreadNotStarted;
  std::string detail;
};

// Tries the client writer lock once (the service takes none); while another
// process holds it, the retry thread keeps trying, every half second for
// `writer_lock_wait` and then with growing pauses, and starts the jobs once
// it gets it. Never waits itself. The only error is a retry thread that
// could not be started.
std::expected<BackgroundJobs, JobsError> start_background_jobs(const jobs::BackgroundJobsConfig& config);

// Starts every job; one that cannot start is absent from the handle.
BackgroundJobs run_background_jobs(const jobs::BackgroundJobsConfig& config, std::optional<ClientWriterLock> lock);

// Warns that the jobs start without the lock.
void warn_lock_unavailable(const LockError& error, const std::filesystem::path& data_dir);

namespace writer_retry {

// The wait before the next attempt: the pause, but cut to end right at the
// 30-minute mark while the notice is still due.
std::chrono::nanoseconds next_wait(std::chrono::nanoseconds since_start, std::uint64_t pause_s, bool notice_logged);

// Starts the unnamed retry thread; the error is the system's text.
std::expected<Supervised, std::string> spawn(jobs::BackgroundJobsConfig config,
                                             std::chrono::steady_clock::time_point started);

void run(const jobs::BackgroundJobsConfig& config, std::chrono::steady_clock::time_point started,
         runner::StopReceiver stop);

}  // namespace writer_retry
}  // namespace qel_executor::collector::service
