/*
 * Starts and ends the collector's background jobs as one BackgroundJobs object.
 * start_background_jobs decides about the client lock, then run_background_jobs reads the profile
 * and starts the runtime, the companion tasks, the collector thread and the histories. One
 * ClusterBusy gate links them: the collector's cluster polls feed it, and heavy work consults it.
 * The jobs end either through stop, which waits for them in dependency order, or through detach,
 * which lets them run until the process ends.
 */
#include "qel_executor/collector/service/background_jobs.hpp"

#include <thread>

#include "collector/service/companions.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_history/collector/cluster_busy.hpp"
#include "qel_executor/collector/profile/profile.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_executor/collector/runner/system_sources.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::service {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector";
namespace cluster_busy = qel_exec_history::cluster_busy;

// What the collector takes from the profile: the cluster to poll and the
// labels of its per-infobase series.
struct ProfileView {
  // Unset when the profile could not be read, which differs from a count of 0.
  std::optional<std::uint64_t> infobase_count;
  std::optional<qel_executor::collector::profile::ClusterPollConfig> cluster;
  std::optional<qel_executor::collector::profile::DbPollConfig> db;
  qel_executor::collector::profile::DbBaseLabels db_labels;
  runner::ClusterSessionLabels labels;
};

ProfileView read_profile(const jobs::BackgroundJobsConfig& config) {
  namespace profile = qel_executor::collector::profile;
  // No reader means no committed profile: an empty one (JSON null), not one
  // that could not be read.
  const std::optional<nlohmann::json> extra = config.read_profile ? config.read_profile() : std::optional<nlohmann::json>(nlohmann::json());
  if (config.read_profile && !extra) {
    log::warn(kTarget, "client db is busy at startup; collector starts without cluster series");
  }
  ProfileView view;
  if (config.secrets) {
    // db_config runs even when extra is empty, so that the log names the reason why there are no
    // db snapshots.
    if (auto db = profile::db_config(extra, *config.secrets, config.timings.db_statement_timeout); db) {
      view.db = std::move(*db);
    } else {
      log::info(kTarget, "db snapshots disabled: no db connection from profile",
                {{"reason", profile::db_series_reason(db.error())}});
    }
  }
  // Without a readable profile the view has neither cluster nor labels.
  if (!extra) return view;
  const auto labels = profile::cluster_session_labels(*extra);
  view.labels.insert(labels.labels.begin(), labels.labels.end());
  view.infobase_count = view.labels.size();
  view.db_labels = profile::db_base_labels(*extra);
  if (config.secrets) view.cluster = profile::cluster_config(*extra, *config.secrets);
  return view;
}

// Adds the profile's cluster and DBMS to the sources; the cluster's polls
// feed the gate.
std::function<runner::Sources()> with_profile(const jobs::BackgroundJobsConfig& config, ProfileView profile,
                                              cluster_busy::ClusterBusy gate) {
  // The callable owns copies of what it needs, because the runner may call it after config and
  // profile are gone. Nothing is moved out of the captures, so it can be called repeatedly.
  return [make = config.make_sources, cluster = std::move(profile.cluster), db = std::move(profile.db),
          db_labels = std::move(profile.db_labels), gate, limit = config.timings.rac_time_limit,
          clock = config.pacer->shared_clock()] {
    runner::Sources sources = make ? make() : runner::Sources{};
    if (db) sources.db = runner::db_activity(*db, db_labels, clock);
    if (cluster) {
      auto observe = [gate](std::chrono::nanoseconds d, bool timed_out, cluster_busy::Instant at) {
        gate.observe_poll(d, timed_out, at);
      };
      sources.cluster = runner::rac_cluster(*cluster, limit, observe, clock);
    }
    return sources;
  };
}

runner::RunnerConfig runner_config(const jobs::BackgroundJobsConfig& config, ProfileView profile,
                                  const cluster_busy::ClusterBusy& gate,
                                  std::shared_ptr<std::atomic<bool>> collector_writing) {
  runner::RunnerConfig out;
  // These fields are copied before profile is moved into with_profile further down; that order has
  // to stay.
  out.infobase_count = profile.infobase_count;
  out.cluster_session_labels = profile.labels;
  out.heavy_work_postponed = [gate] { return gate.hold_reason().has_value(); };
  out.store_path = config.store_path();
  out.timings = config.timings;
  out.collector_writing = std::move(collector_writing);
  out.db_event_wait_ms = config.db_event_wait_ms;
  out.db_event_polls = config.db_event_polls;
  out.is_service = config.is_service;
  out.lower_priority = true;
  out.pacer = config.pacer;
  out.open_store = config.open_store;
  out.make_sources = with_profile(config, std::move(profile), gate);
  out.disk_gate = gate;
  out.data_volume = runner::disk_load::data_volume(config.store_path(), qel_platform::list_disks());
  return out;
}

constexpr auto kGuardStopLimit = std::chrono::seconds(30);
constexpr auto kGuardStopPoll = std::chrono::milliseconds(20);

// The guard finishes the step it is in (an undo is never cut short), but
// the stop waits for it at most 30 s.
void stop_guard(const disk_guard::task::StopHalf& guard) {
  guard.stop->stop();
  const auto deadline = std::chrono::steady_clock::now() + kGuardStopLimit;
  while (!guard.ended->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kGuardStopPoll);
  }
  // Checked again because the guard may have ended during the last sleep.
  if (!guard.ended->load()) log::warn(kTarget, "disk guard did not stop within 30 s; left to the runtime's end");
}

// The launcher's servers hold pipes and strands of the runtime's io context:
// ended once no job runs that could start one again, and before the context
// frees what they would touch on their way out.
void end_servers(qel_exec_core::tool_invoke::ToolRegistry& servers) {
  // Removal goes by catalog entry, whether or not a server was started for it, and the result is
  // ignored.
  for (const auto& entry : qel_exec_core::local_catalog::local_mcp_catalog()) {
    (void)servers.remove_server_all_scopes(entry.id);
  }
}

}  // namespace

// An object that was not stopped lets its jobs go on; after stop() the members are empty and
// detach has nothing left to do.
BackgroundJobs::~BackgroundJobs() { std::move(*this).detach(); }

// Ends the jobs in order: threads, disk guard, runtime tasks, servers, runtime, and the lock last.
// The thread joins have no time limit, so a thread that does not react to its stop signal blocks
// the caller.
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
  if (disk_guard) stop_guard(*disk_guard);
  disk_guard.reset();
  if (runtime) {
    runtime->run_here([this] {
      for (auto* task : {&eventlog, &techlog, &ops, &bsp, &oslog}) {
        if (*task) (*task)->cancel();
      }
    });
    // Ends the tasks without a stop of their own (remote disk, snapshots).
    runtime->stop();
    if (servers) end_servers(*servers);
    runtime.reset();
  }
  servers.reset();
  for (auto* task : {&eventlog, &techlog, &ops, &bsp, &oslog}) task->reset();
  remote_disk.reset();
  db_snapshots = false;
  log::info(kTarget, "background jobs stopped");
  // Released only after the jobs have been ended, so another process cannot take the lock while
  // this one may still write.
  client_lock.reset();
}

// Threads are detached before their handles are reset, because destroying a std::thread that is
// still joinable terminates the process.
void BackgroundJobs::detach() && {
  for (auto* job : {&writer_retry, &collector}) {
    if (*job && (*job)->thread && (*job)->thread->joinable()) (*job)->thread->detach();
    job->reset();
  }
  if (runtime) runtime->detach();
  runtime.reset();
  // The lock is never released in this process: its jobs run until it ends.
  if (client_lock) (void)client_lock->release();
  // After release() the pointer owns nothing, so this reset closes nothing.
  client_lock.reset();
}

// Failures here are logged, not returned: without the runtime only the collector runs, and without
// the collector thread the other jobs still start.
BackgroundJobs run_background_jobs(const jobs::BackgroundJobsConfig& config, std::optional<ClientWriterLock> lock) {
  BackgroundJobs jobs;
  jobs.client_lock = std::move(lock);
  if (config.launcher) jobs.servers = config.launcher->registry;
  const auto store = companions::store_config(config.is_service);
  auto profile = read_profile(config);
  if (auto runtime = JobsRuntime::start(); runtime) {
    jobs.runtime = std::move(*runtime);
  } else {
    log::warn(kTarget, "jobs runtime not started; only the collector runs", {{"error", runtime.error()}});
  }
  // One flag with two holders: the runner gets a writable pointer, the remote disk task a
  // read-only one.
  auto collector_writing = std::make_shared<std::atomic<bool>>(false);
  // Comes before the collector, whose config takes the links made here, and before profile is
  // moved from, since db.has_value() is read now.
  auto links = companions::start_tasks(config, store, profile.db.has_value(), collector_writing, jobs);
  const cluster_busy::ClusterBusy gate(cluster_busy::ClusterBusyConfig{}, config.pacer->shared_clock());
  auto runner = runner_config(config, std::move(profile), gate, std::move(collector_writing));
  runner.guard = std::move(links.guard);
  runner.remote_disk = std::move(links.remote_disk);
  runner.db_snapshot_requests = std::move(links.db_snapshot_requests);
  // The sending end stays in jobs for stop(); the receiving end goes to the thread.
  auto [stop, receiver] = runner::stop_channel();
  if (auto thread = runner::spawn_collector_thread(std::move(runner), std::move(receiver)); thread) {
    jobs.collector.emplace(Supervised{std::move(stop), std::move(*thread)});
  } else {
    log::warn(kTarget, "metrics collector not started",
              {{"error", "collector thread could not be spawned: " + thread.error()}});
  }
  companions::start_histories(config, store, gate, jobs);
  log::info(kTarget, "background jobs started",
            {{"role", config.is_service ? "service" : "client"},
             {"path", config.data_dir.string()},
             {"collector", jobs.collector.has_value()},
             {"eventlog", jobs.eventlog.has_value()},
             {"techlog", jobs.techlog.has_value()},
             {"ops", jobs.ops.has_value()},
             {"bsp", jobs.bsp.has_value()},
             {"oslog", jobs.oslog.has_value()},
             {"db_snapshots", jobs.db_snapshots}});
  return jobs;
}

void warn_lock_unavailable(const LockError& error, const std::filesystem::path& data_dir) {
  log::warn(kTarget, "client writer lock unavailable; background jobs start without it",
            {{"error", error.text}, {"path", data_dir.string()}});
}

// A service starts without the client lock. A client has three cases: with the lock held, jobs
// start with it; after a failed attempt, jobs start without it and a warning is logged; with the
// lock busy, only a retry thread is returned. The sole error is that this thread could not be
// started.
std::expected<BackgroundJobs, JobsError> start_background_jobs(const jobs::BackgroundJobsConfig& config) {
  // Taken before the lock attempt, so the retry thread receives the time of this call and not of
  // the end of the attempt.
  const auto started = config.pacer->clock().steady_now();
  if (config.is_service) return run_background_jobs(config, std::nullopt);
  auto attempt = acquire_client_lock(config.data_dir);
  if (auto* held = std::get_if<ClientWriterLock>(&attempt)) return run_background_jobs(config, std::move(*held));
  if (auto* failed = std::get_if<LockError>(&attempt)) {
    warn_lock_unavailable(*failed, config.data_dir);
    return run_background_jobs(config, std::nullopt);
  }
  // The wait for a busy lock runs on the retry thread, never on the caller's.
  auto retry = writer_retry::spawn(config, started);
  if (!retry) return std::unexpected(JobsError{JobsError::Kind::ThreadNotStarted, retry.error()});
  BackgroundJobs jobs;
  jobs.writer_retry.emplace(std::move(*retry));
  return jobs;
}

}  // namespace qel_executor::collector::service
