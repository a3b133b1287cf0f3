#include "qel_executor/collector/jobs/jobs_config.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "qel_base/version.hpp"
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/server_facts/settings_sink.hpp"
#include "qel_executor/collector/runner/system_sources.hpp"

namespace qel_executor::collector::jobs {
namespace {

// A test of the real program cannot wait the two minutes before the first
// DBMS snapshot, nor five between two OS-log rounds: it names the delays, in
// whole seconds, in the environment.
constexpr const char* kFirstSnapshotDelayEnv = "QEL_TEST_DB_SNAPSHOT_FIRST_DELAY_S";
constexpr const char* kOslogFirstDelayEnv = "QEL_TEST_OSLOG_FIRST_DELAY_S";
constexpr const char* kOslogIntervalEnv = "QEL_TEST_OSLOG_INTERVAL_S";
// Nor five minutes before the store's first maintenance pass.
constexpr const char* kMaintenancePeriodEnv = "QEL_TEST_MAINTENANCE_PERIOD_S";

std::optional<Duration> delay_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  std::uint32_t seconds_count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds_count);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seconds(seconds_count);
}

}  // namespace

BackgroundJobsConfig BackgroundJobsConfig::new_config(std::filesystem::path data_dir, bool is_service) {
  BackgroundJobsConfig config;
  config.data_dir = std::move(data_dir);
  config.oslog_history.is_service = is_service;
  config.bsp_history.root = qel_exec_history::bsp_history::default_export_root(config.data_dir);
  config.is_service = is_service;
  config.pacer = runner::system_pacer();
  config.open_store = runner::metrics_store_opener(config.pacer->shared_clock());
  config.make_sources = [clock = config.pacer->shared_clock()] {
    runner::Sources sources;
    sources.host = runner::system_host(clock);
    sources.processes = runner::system_processes(clock);
    return sources;
  };
  config.oslog_sources = qel_exec_history::oslog::system_sources;
  config.dbms_settings = std::make_shared<server_facts::FactsSettingsSink>();
  config.timer = std::make_shared<qel_exec_proto::SteadyTimer>();
  config.random = qel_platform::system_random();
  config.version = std::string(qel_base::kProductVersion);
  if (const auto delay = delay_from_env(kFirstSnapshotDelayEnv)) config.db_snapshots.first_delay = *delay;
  if (const auto delay = delay_from_env(kOslogFirstDelayEnv)) config.oslog_history.initial_delay = *delay;
  if (const auto delay = delay_from_env(kOslogIntervalEnv)) config.oslog_history.interval = *delay;
  if (const auto delay = delay_from_env(kMaintenancePeriodEnv)) config.timings.maintenance_period = *delay;
  return config;
}

std::uint64_t to_ms(Duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace qel_executor::collector::jobs
