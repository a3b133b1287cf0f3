/*
 * Gathers the shell's shared parts into one context and has the executor register its command
 * handlers with it. The resulting router is what the window's ipc_send command passes requests to.
 */
#include "qel_desktop/setup.hpp"
#include "qel_exec_launcher/autodetect/service.hpp"
#include "qel_executor/commands/mod.hpp"

namespace qel_desktop {
namespace confirmation = qel_executor::commands::confirmation;

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

boost::asio::awaitable<std::shared_ptr<const qel_exec_proto::IpcRouter>> register_ipc_handlers(
    const ShellState& shell) {
  // The confirmation handler gets the pending list of the same gate that the commands use; with a
  // list of another gate, the user's answers would not reach the calls waiting here.
  qel_executor::commands::CommandContext context{
      .db = shell.db,
      .secrets = shell.secrets,
      .sender = shell.outbox,
      .gate = shell.gate,
      .launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(shell.registry, shell.secrets),
      .mapping_events = shell.masking_events,
      .confirmation_handler = confirmation::confirmation_response_handler(shell.gate->pending(), shell.clock),
      .autodetect = qel_exec_launcher::autodetect::new_service(shell.db, shell.secrets),
      .clock = shell.clock,
      .random = shell.random,
      .metrics = shell.metrics,
      .metrics_holder = shell.metrics_holder,
  };
  // Contributions are optional: without them the member keeps its default.
  if (shell.contributions) context.contributions = qel_executor::commands::ContributionsCommands{shell.contributions, shell.blocking};
  // The context is moved away here, so it must be complete by this line.
  co_return co_await qel_executor::commands::register_handlers(std::move(context));
}

#pragma GCC diagnostic pop

}  // namespace qel_desktop
