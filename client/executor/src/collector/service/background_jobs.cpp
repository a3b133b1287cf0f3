#include "qel_executor/collector/service/background_jobs.hpp"

#include "qel_executor/collector/runner/runner.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::service {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector";
constexpr auto kLockRetry = std::chrono::milliseconds(500);

runner::RunnerConfig runner_config(const jobs::BackgroundJobsConfig& config) {
  runner::RunnerConfig out;
  // Without a profile reader every process keeps the ceiling of one infobase.
  out.infobase_count = 0;
  out.store_path = config.store_path();
  out.timings = config.timings;
  out.collector_writing = std::make_shared<std::atomic<bool>>(false);
  out.db_event_wait_ms = config.db_event_wait_ms;
  out.db_event_polls = config.db_event_polls;
  out.is_service = config.is_service;
  out.lower_priority = true;
  out.pacer = config.pacer;
  out.open_store = config.open_store;
  out.make_sources = config.make_sources;
  return out;
}

}  // namespace

BackgroundJobs::~BackgroundJobs() { std::move(*this).detach(); }

void BackgroundJobs::stop() && {
  if (writer_retry) {
    writer_retry->stop.send();
    if (writer_retry->thread && writer_retry->thread->joinable()) writer_retry->thread->join();
    writer_retry.reset();
  }
  if (collector) {
    collector->stop.send();
    if (collector->thread && collector->thread->joinable()) collector->thread->join();
    collector.reset();
  }
  log::info(kTarget, "background jobs stopped");
  client_lock.reset();
}

void BackgroundJobs::detach() && {
  for (auto* job : {&writer_retry, &collector}) {
    if (*job && (*job)->thread && (*job)->thread->joinable()) (*job)->thread->detach();
    job->reset();
  }
  // The lock is never released in this process: its jobs run until it ends.
  if (client_lock) (void)client_lock->release();
  client_lock.reset();
}

BackgroundJobs run_background_jobs(const jobs::BackgroundJobsConfig& config, std::optional<ClientWriterLock> lock) {
  BackgroundJobs jobs;
  jobs.client_lock = std::move(lock);
  auto [stop, receiver] = runner::stop_channel();
  if (auto thread = runner::spawn_collector_thread(runner_config(config), std::move(receiver)); thread) {
    jobs.collector.emplace(Supervised{std::move(stop), std::move(*thread)});
  } else {
    log::warn(kTarget, "metrics collector not started",
              {{"error", "collector thread could not be spawned: " + thread.error()}});
  }
  log::info(kTarget, "background jobs started",
            {{"role", config.is_service ? "service" : "client"},
             {"path", config.data_dir.string()},
             {"collector", jobs.collector.has_value()},
             {"eventlog", false},
             {"techlog", false},
             {"ops", false},
             {"bsp", false},
             {"oslog", false},
             {"db_snapshots", false}});
  return jobs;
}

std::expected<BackgroundJobs, JobsError> start_background_jobs(const jobs::BackgroundJobsConfig& config) {
  const auto& clock = config.pacer->clock();
  const auto started = clock.steady_now();
  if (config.is_service) return run_background_jobs(config, std::nullopt);
  const std::string path = config.data_dir.string();
  for (;;) {
    auto attempt = acquire_client_lock(config.data_dir);
    if (auto* held = std::get_if<ClientWriterLock>(&attempt)) return run_background_jobs(config, std::move(*held));
    if (auto* failed = std::get_if<LockError>(&attempt)) {
      log::warn(kTarget, "client writer lock unavailable; background jobs start without it",
                {{"error", failed->text}, {"path", path}});
      return run_background_jobs(config, std::nullopt);
    }
    if (clock.steady_now() - started >= config.writer_lock_wait) break;
    config.pacer->sleep(kLockRetry);
  }
  log::warn(kTarget, "background jobs not started: another client process holds the writer role", {{"path", path}});
  auto retry = writer_retry::spawn(config, started);
  if (!retry) return std::unexpected(JobsError{JobsError::Kind::ThreadNotStarted, retry.error()});
  BackgroundJobs jobs;
  jobs.writer_retry.emplace(std::move(*retry));
  return jobs;
}

}  // namespace qel_executor::collector::service
