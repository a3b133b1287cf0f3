#include "qel_desktop/setup.hpp"
#include "qel_exec_launcher/autodetect/service.hpp"
#include "qel_executor/commands/mod.hpp"

namespace qel_desktop {
namespace {

namespace confirmation = qel_executor::commands::confirmation;

// Consent requests reach the page as the window event it listens to.
class WindowConfirmationEmitter final : public confirmation::ConfirmationEmitter {
 public:
  explicit WindowConfirmationEmitter(qel_platform::web_view::Shell& window) : window_(window) {}

  boost::asio::awaitable<std::expected<void, std::string>> emit(const confirmation::ConfirmationRequest& request) override {
    auto payload = qel_base::json::parse(qel_base::json::write_compact(confirmation::to_json(request)));
    if (!payload) co_return std::unexpected(payload.error().text());
    window_.emit("qel://confirmation_request", *payload);
    co_return std::expected<void, std::string>{};
  }

 private:
  qel_platform::web_view::Shell& window_;
};

}  // namespace

boost::asio::awaitable<std::shared_ptr<const qel_exec_proto::IpcRouter>> register_ipc_handlers(
    const SetupInputs& inputs, const ShellState& shell) {
  auto gate = std::make_shared<confirmation::UiConfirmationGate>(
      std::make_shared<WindowConfirmationEmitter>(inputs.window), confirmation::kDesktopTimeout);
  qel_executor::commands::CommandContext context{
      .db = shell.db,
      .secrets = shell.secrets,
      .sender = shell.session,
      .gate = gate,
      .launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(shell.registry, shell.secrets),
      .mapping_events = shell.masking_events,
      .confirmation_handler = confirmation::confirmation_response_handler(gate->pending(), shell.clock),
      .autodetect = qel_exec_launcher::autodetect::new_service(shell.db),
      .clock = shell.clock,
      .random = shell.random,
  };
  co_return co_await qel_executor::commands::register_handlers(std::move(context));
}

}  // namespace qel_desktop
