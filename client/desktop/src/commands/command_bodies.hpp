// The bodies of the window commands, one file each.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "qel_desktop/commands/dispatcher.hpp"

namespace qel_desktop::commands {

using Args = qel_base::json::Value;

// The context, name and args are references to what run_command holds while it awaits the body. A
// body started without being awaited would need its caller to keep all three alive until it ends.
// The name serves only for the text of argument errors.
boost::asio::awaitable<CommandResult> ipc_send(CommandContext& c, const std::string& name, const Args& args);
boost::asio::awaitable<CommandResult> profile_get(CommandContext& c);
boost::asio::awaitable<CommandResult> profile_set(CommandContext& c, const std::string& name, const Args& args);
boost::asio::awaitable<CommandResult> profile_commit(CommandContext& c);
boost::asio::awaitable<CommandResult> profile_set_secret_alias(CommandContext& c, const std::string& name,
                                                               const Args& args);
boost::asio::awaitable<CommandResult> profile_set_cluster_admin_user(CommandContext& c, const std::string& name,
                                                                     const Args& args);
boost::asio::awaitable<CommandResult> ws_ensure_started(CommandContext& c, const std::string& name, const Args& args);
boost::asio::awaitable<CommandResult> program_log_digest(CommandContext& c);
boost::asio::awaitable<CommandResult> open_logs_folder(CommandContext& c);
// Not a coroutine: it has nothing to wait for, so run_command returns its result without co_await.
CommandResult debug_copy_trace(CommandContext& c);

}  // namespace qel_desktop::commands
