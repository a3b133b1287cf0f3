#include "qel_desktop/setup.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop {

boost::asio::awaitable<std::shared_ptr<const qel_exec_proto::IpcRouter>> register_ipc_handlers(
    const SetupInputs& inputs, const ShellState& shell) {
  auto router = std::make_shared<qel_exec_proto::IpcRouter>(inputs.clock);
  (void)shell;
  // PENDING(executor handler table): the executor's register_handlers fills
  // this router once client/executor provides it; until then every type is
  // answered with the no-handler error.
  qel_observability::warn("qel_desktop_lib", "executor handler table not linked; IPC types have no handlers");
  co_return router;
}

}  // namespace qel_desktop
