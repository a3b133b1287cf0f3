/*
 * Fills in the configuration of the collector's background jobs from the shell's shared secrets,
 * database and server registry, then starts them. A failed start is logged and the program goes on
 * without the jobs.
 */
#include "qel_desktop/background_jobs.hpp"

#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_executor/collector/service/background_jobs.hpp"
#include "qel_executor/collector/service/profile_read.hpp"
#include "qel_executor/commands/techlog_switch_off.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop {

void start_background_jobs(const ShellState& shell, const std::filesystem::path& data_dir, Runtime& runtime) {
  namespace service = qel_executor::collector::service;
  auto config = qel_executor::collector::jobs::BackgroundJobsConfig::new_config(data_dir, false);
  config.secrets = shell.secrets;
  config.db = shell.db;
  config.launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(shell.registry, shell.secrets);
  // Blocks the calling thread until the profile has been read, so the configuration is complete
  // before the jobs start.
  config.read_profile = runtime.block_on(service::committed_profile(*shell.db));
  config.techlog_undo = qel_executor::commands::techlog_switch_off::make(
      {.data_dir = data_dir, .db = shell.db, .secrets = shell.secrets, .registry = shell.registry});
  auto jobs = service::start_background_jobs(config);
  if (!jobs) {
    qel_observability::warn("qel_desktop_lib", "background jobs not started", {{"error", jobs.error().detail}});
    return;
  }
  // Detaching gives up the handle: nothing in this function can stop the jobs or wait for them
  // afterwards.
  std::move(*jobs).detach();
}

}  // namespace qel_desktop
