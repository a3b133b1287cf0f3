#include "qel_executor/collector/jobs/jobs_config.hpp"

#include "qel_base/version.hpp"
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/server_facts/settings_sink.hpp"
#include "qel_executor/collector/runner/system_sources.hpp"

namespace qel_executor::collector::jobs {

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
  return config;
}

std::uint64_t to_ms(Duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace qel_executor::collector::jobs
