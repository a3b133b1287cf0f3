// The set-up step: the data folder, the client database and the shared
// objects the window commands, the executor's handlers and the session use.
// Runs once on the shell's loop thread, after the window exists.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qel_desktop/config.hpp"
#include "qel_desktop/runtime.hpp"
#include "qel_desktop/state.hpp"
#include "qel_observability/sentry_client.hpp"
#include "qel_web_view/shell.hpp"

namespace qel_desktop {

struct SetupOutcome {
  ShellState shell;
  RouterState router;
};

// A failure the program cannot run without.
struct FatalSetupError {
  std::string text;
};

struct SetupInputs {
  const DesktopConfig& config;
  Runtime& runtime;
  qel_web_view::Shell& window;
  std::optional<std::filesystem::path> data_dir;  // the program data folder, when known
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
  std::weak_ptr<qel_observability::sentry_client::Client> crash_client;
};

std::expected<SetupOutcome, FatalSetupError> setup(const SetupInputs& inputs);

// The executor's IPC handlers in a new router.
boost::asio::awaitable<std::shared_ptr<const qel_exec_proto::IpcRouter>> register_ipc_handlers(
    const ShellState& shell);

}  // namespace qel_desktop
