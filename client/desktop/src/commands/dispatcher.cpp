#include "qel_desktop/commands/dispatcher.hpp"

#include <array>

#include "commands/command_bodies.hpp"
#include "qel_exec_core/anonymizer/crash_masking.hpp"

namespace qel_desktop::commands {
namespace {

struct Name {
  std::string_view text;
  WindowCommand command;
};

// Sorted by length, the order in which find_command looks.
constexpr std::array<Name, 10> kNames = {{
    {"ipc_send", WindowCommand::IpcSend},
    {"profile_get", WindowCommand::ProfileGet},
    {"profile_set", WindowCommand::ProfileSet},
    {"profile_commit", WindowCommand::ProfileCommit},
    {"qel_open_logs_folder", WindowCommand::OpenLogsFolder},
    {"qel_debug_copy_trace", WindowCommand::DebugCopyTrace},
    {"qel_ws_ensure_started", WindowCommand::WsEnsureStarted},
    {"qel_program_log_digest", WindowCommand::ProgramLogDigest},
    {"profile_set_secret_alias", WindowCommand::ProfileSetSecretAlias},
    {"profile_set_cluster_admin_user", WindowCommand::ProfileSetClusterAdminUser},
}};

constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongest = 30;

}  // namespace

std::optional<WindowCommand> find_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
  for (const auto& entry : kNames) {
    if (entry.text.size() > name.size()) break;
    if (entry.text.size() == name.size() && entry.text == name) return entry.command;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> text_arg(std::string_view command, const qel_base::json::Value& args,
                                                 std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::unexpected(qel_web_view::argument_error_text(command, key, "a string"));
  return it->get<std::string>();
}

boost::asio::awaitable<CommandResult> run_command(std::shared_ptr<CommandContext> context, WindowCommand command,
                                                  std::string name, qel_base::json::Value args) {
  CommandContext& c = *context;
  switch (command) {
    case WindowCommand::IpcSend:
      co_return co_await ipc_send(c, name, args);
    case WindowCommand::ProfileGet:
      co_return co_await profile_get(c);
    case WindowCommand::ProfileSet:
      co_return co_await profile_set(c, name, args);
    case WindowCommand::ProfileCommit:
      co_return co_await profile_commit(c);
    case WindowCommand::ProfileSetSecretAlias:
      co_return co_await profile_set_secret_alias(c, name, args);
    case WindowCommand::ProfileSetClusterAdminUser:
      co_return co_await profile_set_cluster_admin_user(c, name, args);
    case WindowCommand::WsEnsureStarted:
      co_return co_await ws_ensure_started(c, name, args);
    case WindowCommand::ProgramLogDigest:
      co_return co_await program_log_digest(c);
    case WindowCommand::OpenLogsFolder:
      co_return co_await open_logs_folder(c);
    case WindowCommand::DebugCopyTrace:
      co_return debug_copy_trace(c);
  }
  co_return std::unexpected(qel_web_view::unknown_command_text(name));
}

namespace {

// What the page asks of the profile or of the logs' folder is answered from
// this machine and sends nothing on: it needs no mask of the mapping.
bool answered_here(WindowCommand command) {
  switch (command) {
    case WindowCommand::ProfileGet:
    case WindowCommand::ProfileSet:
    case WindowCommand::ProfileCommit:
    case WindowCommand::ProfileSetSecretAlias:
    case WindowCommand::ProfileSetClusterAdminUser:
    case WindowCommand::OpenLogsFolder:
      return true;
    default:
      return false;
  }
}

}  // namespace

qel_web_view::Dispatcher make_dispatcher(std::shared_ptr<CommandContext> context) {
  return [context](qel_web_view::Invocation& invocation) {
    const auto command = find_command(invocation.command);
    if (!command) return false;
    context->runtime.spawn([](std::shared_ptr<CommandContext> c, WindowCommand which,
                              qel_web_view::Invocation call) -> boost::asio::awaitable<void> {
      // The logs know the mapping's values before a command logs its
      // fields, not from the first tool call: the read begun at start is
      // waited for, and made here where it failed; the bridge keeps the
      // mask read. A command answered from this machine alone runs while
      // the read goes on: what it logs meanwhile is held until the read ends.
      const bool read_going_on = c->shell.mapping_read && !c->shell.mapping_read->ended();
      if (!(read_going_on && answered_here(which))) {
        if (c->shell.mapping_read) co_await c->shell.mapping_read->wait();
        if (!c->shell.mapping_text->kept()) {
          co_await qel_exec_core::anonymizer::crash_masking::follow_stored_mapping(*c->shell.db, *c->shell.mapping_text);
        }
      }
      auto outcome = co_await run_command(c, which, call.command, std::move(call.args));
      if (outcome) {
        call.responder.resolve(std::move(*outcome));
      } else {
        call.responder.reject(std::move(outcome.error()));
      }
    }(context, *command, std::move(invocation)));
    return true;
  };
}

}  // namespace qel_desktop::commands
