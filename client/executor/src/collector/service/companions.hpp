// The jobs that run on the runtime beside the collector thread: the tasks
// the collector talks to (DBMS snapshots, remote disk, disk guard) and the
// five histories.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "qel_exec_history/collector/cluster_busy.hpp"
#include "qel_exec_history/collector/history_config.hpp"
#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_executor/collector/service/background_jobs.hpp"
#include "qel_metrics_store/config.hpp"

namespace qel_executor::collector::service::companions {

// The collector thread's ends of the tasks' links.
struct CollectorLinks {
  std::optional<disk_guard::task::RunnerHalf> guard;
  std::shared_ptr<const remote_disk::SampleCell> remote_disk;
  std::shared_ptr<db_snapshot::RequestChannel> db_snapshot_requests;
};

// The store settings every job opens the store with.
qel_metrics_store::StoreConfig store_config(bool is_service);

// Starts the DBMS snapshots (only with a DBMS connection in the profile),
// the remote disk task and the disk guard into `jobs`.
CollectorLinks start_tasks(const jobs::BackgroundJobsConfig& config, const qel_metrics_store::StoreConfig& store,
                           bool db_configured, std::shared_ptr<const std::atomic<bool>> collector_writing,
                           BackgroundJobs& jobs);

// The operations history's reading of the techlog history's settings: its
// depth, the span of one of its rounds and whether it runs.
void follow_techlog(qel_exec_history::collector::OpsHistoryConfig& ops,
                    const qel_exec_history::collector::TechlogHistoryConfig& techlog);

// The event-log, techlog, operations, key-operation and OS-log histories,
// each absent when its configuration or a missing service keeps it off.
void start_histories(const jobs::BackgroundJobsConfig& config, const qel_metrics_store::StoreConfig& store,
                     const qel_exec_history::cluster_busy::ClusterBusy& gate, BackgroundJobs& jobs);

}  // namespace qel_executor::collector::service::companions
