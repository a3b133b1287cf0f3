#include "qel_desktop/in_process_mcp.hpp"

#include "qel_desktop/metrics_store.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_executor/metrics_mcp/mod.hpp"
#include "qel_executor/reports_mcp/mod.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop {

void register_metrics_mcp(const ShellState& shell, const std::filesystem::path& metrics_path) {
  auto store = qel_metrics_store::MetricsStore::open(metrics_path, desktop_store_options(), shell.clock);
  if (!store) {
    // A store this build cannot read keeps the server, which answers why.
    if (auto reason = qel_metrics_store::unreadable_reason(store.error())) {
      qel_observability::warn("qel_desktop_lib::startup", "metrics store unreadable, qel-metrics MCP answers why",
                              {{"path", metrics_path.string()}, {"error", qel_metrics_store::to_string(store.error())}});
      shell.registry->register_in_process(qel_executor::metrics_mcp::kServerId,
                                          qel_executor::metrics_mcp::make_server({nullptr, shell.clock, {}, std::move(reason)}));
      return;
    }
    qel_observability::warn("qel_desktop_lib::startup", "metrics store unavailable, qel-metrics MCP not registered",
                            {{"path", metrics_path.string()}, {"error", qel_metrics_store::to_string(store.error())}});
    return;
  }
  auto shared = std::make_shared<qel_executor::collector::update::SharedStore>(std::move(*store));
  shell.registry->register_in_process(qel_executor::metrics_mcp::kServerId,
                                      qel_executor::metrics_mcp::make_server({std::move(shared), shell.clock, {}}));
}

void register_reports_mcp(const ShellState& shell) {
  shell.registry->register_in_process(
      qel_executor::reports_mcp::kServerId,
      qel_executor::reports_mcp::make_server(
          {.db = shell.db,
           .metrics = shell.metrics,
           .launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(shell.registry, shell.secrets),
           .clock = shell.clock,
           .random = shell.random,
           .blocking = {},
           .metrics_unreadable = shell.metrics_unreadable}));
}

}  // namespace qel_desktop
