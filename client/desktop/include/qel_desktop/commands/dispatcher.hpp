// The window's ten commands: exact, case-sensitive names, each started as a
// task of its own that answers the page once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qel_base/json.hpp"
#include "qel_desktop/config.hpp"
#include "qel_desktop/runtime.hpp"
#include "qel_desktop/state.hpp"
#include "qel_web_view/shell.hpp"

namespace qel_desktop::commands {

enum class WindowCommand : std::uint8_t {
  IpcSend,
  ProfileGet,
  ProfileSet,
  ProfileCommit,
  ProfileSetSecretAlias,
  ProfileSetClusterAdminUser,
  WsEnsureStarted,
  ProgramLogDigest,
  OpenLogsFolder,
  DebugCopyTrace,
};

// Compared by length first, then byte for byte.
std::optional<WindowCommand> find_command(std::string_view name);

using CommandResult = std::expected<qel_base::json::Value, std::string>;

}  // namespace qel_desktop::commands
namespace qel_desktop {
class SessionStarter;
}
namespace qel_desktop::commands {

// What every command may use.
struct CommandContext {
  ShellState shell;
  RouterState router;
  Runtime& runtime;
  qel_web_view::Shell& window;
  std::shared_ptr<SessionStarter> sessions;
};

boost::asio::awaitable<CommandResult> run_command(std::shared_ptr<CommandContext> context, WindowCommand command,
                                                  std::string name, qel_base::json::Value args);

// The shell's dispatcher over the ten commands.
qel_web_view::Dispatcher make_dispatcher(std::shared_ptr<CommandContext> context);

// A text argument, or the shell's argument error.
std::expected<std::string, std::string> text_arg(std::string_view command, const qel_base::json::Value& args,
                                                 std::string_view key);

}  // namespace qel_desktop::commands
