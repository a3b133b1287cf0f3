/*
 * Starts the tasks that run beside the collector on the jobs runtime and wires up what they share.
 * start_tasks launches db snapshots, remote disk sampling and the disk guard, and returns the
 * links the collector's config needs; start_histories launches the history tasks later, with the
 * collector's gate. What is needed to stop them goes into BackgroundJobs. A group whose runtime,
 * launcher or db is absent is skipped without an error.
 */
#include "collector/service/companions.hpp"

#include <algorithm>
#include <limits>

#include "collector/service/stand_ins.hpp"
#include "qel_exec_history/bsp_history/spawn.hpp"
#include "qel_exec_history/eventlog_history/adapter.hpp"
#include "qel_exec_history/eventlog_history/local_launcher.hpp"
#include "qel_exec_history/eventlog_history/spawn.hpp"
#include "qel_exec_history/ops_history/launcher_link.hpp"
#include "qel_exec_history/ops_history/round.hpp"
#include "qel_exec_history/ops_history/techlog_history.hpp"
#include "qel_exec_history/ops_history/techlog_source.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"

namespace qel_executor::collector::service::companions {
namespace {

using std::chrono::seconds;
using Launcher = qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher;
namespace history = qel_exec_history;

// Truncates toward zero: 1500 ms becomes 1 s, and anything under a second becomes 0.
std::chrono::seconds whole_seconds(jobs::Duration duration) {
  return std::chrono::duration_cast<seconds>(duration);
}

history::TaskServices services(const jobs::BackgroundJobsConfig& config, JobsRuntime& runtime) {
  return {runtime.executor(), runtime.blocking(), config.timer, config.pacer->shared_clock(), config.random};
}

db_snapshot::DbSnapshotConfig snapshot_config(const jobs::BackgroundJobsConfig& config) {
  const auto& s = config.db_snapshots;
  return {.initial_delay = whole_seconds(s.first_delay),
          .interval = whole_seconds(s.interval),
          .event_cooldown = whole_seconds(s.event_cooldown),
          .tool_timeout = whole_seconds(s.call_limit),
          .settings_period = whole_seconds(s.settings_period),
          .batch_period = whole_seconds(config.timings.batch_period),
          .measure_batch_period = whole_seconds(config.timings.batch_period_measuring),
          .enabled = config.db_snapshots_enabled};
}

// Needs jobs.runtime and config.launcher, which are dereferenced unchecked; start_tasks tests both
// first. Returns null when the task did not start, so the collector gets no channel without a
// reader.
std::shared_ptr<db_snapshot::RequestChannel> start_db_snapshots(const jobs::BackgroundJobsConfig& config,
                                                                const qel_metrics_store::StoreConfig& store,
                                                                BackgroundJobs& jobs) {
  std::shared_ptr<db_snapshot::SettingsSink> sink = config.dbms_settings;
  // With no sink configured, NoSettingsSink takes its place, so the source and the context both
  // get the same non-null pointer.
  if (!sink) sink = std::make_shared<NoSettingsSink>();
  const auto options = snapshot_config(config);
  db_snapshot::DbSnapshotContext context;
  context.store_path = config.store_path();
  context.store_config = store;
  context.is_service = config.is_service;
  context.version = config.version;
  context.source = std::make_shared<db_snapshot::McpDbSource>(*config.launcher, config.db, sink, options.tool_timeout);
  context.settings = sink;
  context.timer = config.timer;
  context.clock = config.pacer->shared_clock();
  context.random = config.random;
  auto requests = std::make_shared<db_snapshot::RequestChannel>(jobs.runtime->executor());
  jobs.db_snapshots = db_snapshot::spawn(jobs.runtime->executor(), std::move(context), options, requests);
  if (!jobs.db_snapshots) return nullptr;
  return requests;
}

}  // namespace

// The role follows is_service and the rest keeps StoreConfig's defaults. The result is passed to
// the db snapshot, eventlog, techlog, ops and bsp tasks, so they share one writer role.
qel_metrics_store::StoreConfig store_config(bool is_service) {
  qel_metrics_store::StoreConfig out;
  out.role = is_service ? qel_metrics_store::WriterRole::Service : qel_metrics_store::WriterRole::Client;
  return out;
}

// Members of links left empty tell the collector which companions are absent. db_configured says
// whether the profile gave a db connection; it gates only the db snapshots, while config.db is
// required for all three tasks.
CollectorLinks start_tasks(const jobs::BackgroundJobsConfig& config, const qel_metrics_store::StoreConfig& store,
                           bool db_configured, std::shared_ptr<const std::atomic<bool>> collector_writing,
                           BackgroundJobs& jobs) {
  CollectorLinks links;
  if (!jobs.runtime || !config.launcher || !config.db) return links;
  if (db_configured) links.db_snapshot_requests = start_db_snapshots(config, store, jobs);
  const auto clock = config.pacer->shared_clock();
  auto samples = std::make_shared<remote_disk::SampleCell>();
  jobs.remote_disk = remote_disk::spawn(jobs.runtime->executor(),
                                        remote_disk::RemoteDiskDeps{
                                            .store_path = config.store_path(),
                                            .launcher = config.launcher->background_copy(seconds(45)),
                                            .db = config.db,
                                            .collector_started = std::move(collector_writing),
                                            .samples = samples,
                                            .window = remote_disk::store_window_check(clock),
                                            .timer = config.timer,
                                            .clock = clock,
                                        });
  // The collector and the disk guard below both get the same pointer to the latest samples, so
  // they judge by the same data.
  links.remote_disk = jobs.remote_disk->latest;
  disk_guard::live::LiveDeps guard_deps;
  guard_deps.samples = jobs.remote_disk->latest;
  guard_deps.store_path = config.store_path();
  guard_deps.db = config.db;
  guard_deps.launcher = *config.launcher;
  guard_deps.undo = config.techlog_undo ? config.techlog_undo : std::make_shared<NoTechlogUndo>();
  guard_deps.timer = config.timer;
  auto guard = disk_guard::task::spawn(jobs.runtime->executor(), std::move(guard_deps), config.is_service, clock);
  // The guard comes in two halves: the stop half stays in jobs for stop_guard, and the runner half
  // goes to the collector through links.
  jobs.disk_guard = std::move(guard.stop);
  links.guard.emplace(std::move(guard.runner));
  return links;
}

// Copies into the ops config what it must know about the techlog task: its depth, whether it is
// enabled, and a margin for the time its hours take. Has to run before ops_config is handed to
// ops::spawn.
void follow_techlog(history::collector::OpsHistoryConfig& ops, const history::collector::TechlogHistoryConfig& techlog) {
  constexpr std::uint64_t kMaxHours = std::numeric_limits<std::uint32_t>::max();
  // The cap keeps the later cast to int64 in range.
  const std::uint64_t hours = std::min(techlog.catch_up_hours + techlog.backfill_hours, kMaxHours);
  ops.techlog_depth = techlog.backfill_depth;
  // Saturates: the hour counts allow spans beyond what a duration holds.
  const auto per_hour = std::max(techlog.call_pause + seconds(60), jobs::Duration(1));
  // per_hour is at least one tick, so this division is defined and its result positive.
  const auto most_hours = static_cast<std::uint64_t>(jobs::Duration::max() / per_hour);
  // With a call_pause of 30 s an hour costs 90 s, so 48 catch-up and 24 backfill hours give 72 ×
  // 90 s = 6480 s, or 108 minutes.
  ops.deep_margin_hours = hours > most_hours ? jobs::Duration::max() : per_hour * static_cast<std::int64_t>(hours);
  ops.techlog_history_enabled = techlog.enabled;
}

void start_histories(const jobs::BackgroundJobsConfig& config, const qel_metrics_store::StoreConfig& store,
                     const history::cluster_busy::ClusterBusy& gate, BackgroundJobs& jobs) {
  if (!jobs.runtime) return;
  // Local copies, because config is const and the next calls write the shared gate, flags and
  // techlog values into them.
  auto ops_config = config.ops_history;
  auto techlog_config = config.techlog_history;
  auto eventlog_config = config.eventlog_history;
  history::collector::share_gate_and_flags(gate, ops_config, techlog_config, eventlog_config);
  follow_techlog(ops_config, techlog_config);
  const auto path = config.store_path();
  // Eventlog, techlog and ops work through the launcher and need both parts; bsp needs only
  // config.db, and oslog neither.
  if (config.launcher && config.db) {
    namespace eventlog = history::eventlog_history;
    namespace ops = history::ops_history;
    auto adapter = std::make_shared<eventlog::McpTimelineAdapter>(
        std::make_shared<eventlog::LocalServerLauncher>(*config.launcher), seconds(600),
        eventlog::profile_reader(config.db), config.timer);
    jobs.eventlog = eventlog::spawn(path, store, std::move(adapter), eventlog_config, config.version,
                                    services(config, *jobs.runtime));
    // Techlog and ops each get their own fresh link: 60 s for the aggregate source and 600 s for
    // the ops source, matching the second limit passed beside it.
    const ops::LauncherLink link(*config.launcher);
    auto techlog_source = std::make_shared<history::techlog_history::TechlogAggregateSource>(
        link.fresh(seconds(60)), ops::source::profile_environment(config.db), seconds(60));
    jobs.techlog = history::techlog_history::spawn(path, store, std::move(techlog_source), techlog_config,
                                                   config.version, services(config, *jobs.runtime));
    auto ops_source = std::make_shared<ops::TechlogOpsSource>(ops::TechlogOpsSource::Parts{
        .link = link.fresh(seconds(600)),
        .environment = ops::source::profile_environment(config.db),
        .gate = gate,
        .timer = config.timer,
        .call_timeout = seconds(600),
        .job = {},
        .default_index_path = qel_exec_launcher::local_mcp_launcher::launch_spec::default_index_db_path(),
    });
    jobs.ops = ops::spawn(path, store, std::move(ops_source), ops_config, config.version,
                          services(config, *jobs.runtime));
  }
  if (config.db) {
    jobs.bsp = history::bsp_history::spawn(path, store, history::bsp_history::profile_infobases(config.db),
                                           config.bsp_history, config.version, services(config, *jobs.runtime));
  }
  // Without an oslog_sources callback the list is empty, and the task is spawned all the same.
  auto sources = config.oslog_sources ? config.oslog_sources()
                                      : std::vector<std::unique_ptr<history::oslog::OsLogSource>>{};
  jobs.oslog = history::oslog::cron::spawn(path, config.oslog_history, config.version, std::move(sources),
                                           services(config, *jobs.runtime));
}

}  // namespace qel_executor::collector::service::companions
