// The one record from which the background-job set-up configures the
// collector and the jobs beside it; `BackgroundJobsConfig::new_config` fills
// it with the values in force.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_exec_history/collector/history_config.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_platform/random.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_executor/collector/runner/pacer.hpp"
#include "qel_executor/collector/runner/sources.hpp"
#include "qel_executor/collector/runner/store_port.hpp"

namespace qel_executor::collector {
namespace disk_guard {
class EmergencyUndo;
}
namespace db_snapshot {
class SettingsSink;
}
}  // namespace qel_executor::collector

namespace qel_executor::collector::jobs {

using Duration = std::chrono::nanoseconds;
using std::chrono::seconds;

struct CollectorTimings {
  Duration step = seconds(10);
  Duration step_measuring = seconds(1);
  Duration rac_period = seconds(60);
  Duration rac_period_measuring = seconds(15);
  Duration batch_period = seconds(30);
  Duration batch_period_measuring = seconds(10);
  Duration rediscovery_period = seconds(60);
  Duration rac_time_limit = seconds(10);
  Duration maintenance_period = seconds(300);
  Duration db_period = seconds(60);
  Duration db_period_measuring = seconds(10);
  Duration query_stats_period = seconds(300);
  Duration hourly_period = seconds(3600);
  Duration daily_period = seconds(86400);
  Duration db_statement_timeout = seconds(5);
  Duration overload_batch_gap = seconds(300);
};

struct DbSnapshotSettings {
  Duration first_delay = seconds(120);
  Duration interval = seconds(300);
  Duration event_cooldown = seconds(120);
  Duration call_limit = seconds(60);
  Duration settings_period = seconds(86400);
};

struct BackgroundJobsConfig {
  // Holds metrics.sqlite and client-writer.lock.
  std::filesystem::path data_dir;
  qel_exec_history::bsp_history::BspHistoryConfig bsp_history;
  qel_exec_history::oslog::OslogCronConfig oslog_history;
  DbSnapshotSettings db_snapshots;
  bool db_snapshots_enabled = true;
  Duration writer_lock_wait = seconds(15);
  Duration db_settings_wait = seconds(5);
  CollectorTimings timings;
  double db_event_wait_ms = 5000.0;
  std::uint32_t db_event_polls = 2;
  bool is_service = false;

  // The services the caller hands in: the threads' time, the store opener
  // and the sources of a tick (none: the collector samples nothing).
  std::shared_ptr<runner::Pacer> pacer;
  runner::StoreOpener open_store;
  std::function<runner::Sources()> make_sources;
  // The committed profile's `extra`, read once at the start; none when the
  // client database could not be read. Without a reader there is no profile.
  std::function<std::optional<nlohmann::json>()> read_profile;
  std::shared_ptr<qel_keyring::SecretStore> secrets;

  // What the jobs beside the collector thread need. Without a client
  // database or a launcher the jobs that read the profile or call a local
  // server do not start.
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  // Made from the server registry and the secret store; its background job
  // state is shared by every copy the jobs get.
  std::optional<qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher> launcher;
  qel_exec_history::collector::OpsHistoryConfig ops_history;
  qel_exec_history::collector::TechlogHistoryConfig techlog_history;
  qel_exec_history::collector::EventlogHistoryConfig eventlog_history;
  std::function<std::vector<std::unique_ptr<qel_exec_history::oslog::OsLogSource>>()> oslog_sources;
  // The setup's switch-off of the techlog step; none: the guard reports
  // that it could not switch it off.
  std::shared_ptr<disk_guard::EmergencyUndo> techlog_undo;
  // Where the daily SQL Server settings go; none: they are not taken.
  std::shared_ptr<db_snapshot::SettingsSink> dbms_settings;
  // The waits and draws of the jobs on the runtime.
  std::shared_ptr<qel_exec_proto::Timer> timer;
  std::shared_ptr<qel_platform::Random> random;
  // Printed by --version; stamped on what the jobs write.
  std::string version;

  // The system's clocks and the metrics store opener; the first DBMS
  // snapshot's delay of QEL_TEST_DB_SNAPSHOT_FIRST_DELAY_S when a test sets it.
  static BackgroundJobsConfig new_config(std::filesystem::path data_dir, bool is_service);
  std::filesystem::path store_path() const { return data_dir / "metrics.sqlite"; }
};

// Whole milliseconds of a duration, saturating.
std::uint64_t to_ms(Duration duration);

}  // namespace qel_executor::collector::jobs
