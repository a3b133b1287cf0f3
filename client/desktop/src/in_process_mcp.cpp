/*
 * Registers the metrics and reports servers that run inside this process, both in the shell's
 * registry, where they are found by their server id. They share the shell's metrics holder and
 * clock.
 */
#include "qel_desktop/in_process_mcp.hpp"

#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_executor/metrics_mcp/mod.hpp"
#include "qel_executor/reports_mcp/mod.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop {

void register_metrics_mcp(const ShellState& shell, const std::filesystem::path& metrics_path, const std::optional<std::string>& failure) {
  // Without a metrics store the program goes on and this server is simply absent; the log names
  // the path and, where known, the reason.
  if (!shell.metrics_holder) {
    qel_observability::warn("qel_desktop_lib::startup", "metrics store unavailable, qel-metrics MCP not registered",
                            {{"path", metrics_path.string()}, {"error", failure.value_or("")}});
    return;
  }
  shell.registry->register_in_process(qel_executor::metrics_mcp::kServerId,
                                      qel_executor::metrics_mcp::make_server({shell.metrics_holder, shell.clock, {}}));
}

// Unlike the metrics server, this one is registered whether or not the metrics holder is set.
void register_reports_mcp(const ShellState& shell) {
  shell.registry->register_in_process(
      qel_executor::reports_mcp::kServerId,
      qel_executor::reports_mcp::make_server(
          {.db = shell.db,
           .metrics = shell.metrics_holder,
           .launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(shell.registry, shell.secrets),
           .clock = shell.clock,
           .random = shell.random,
           .blocking = {}}));
}

}  // namespace qel_desktop
