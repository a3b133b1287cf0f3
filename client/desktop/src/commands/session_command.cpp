/*
 * Takes the session's address from the page and has the shared sessions object see to it that a
 * session is started; success is answered with null.
 */
#include "commands/command_bodies.hpp"
#include "qel_desktop/session_start.hpp"

namespace qel_desktop::commands {

boost::asio::awaitable<CommandResult> ws_ensure_started(CommandContext& c, const std::string& name, const Args& args) {
  auto url = text_arg(name, args, "wsUrl");
  if (!url) co_return std::unexpected(url.error());
  auto started = co_await c.sessions->ensure_started(std::move(*url));
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return nullptr;
}

}  // namespace qel_desktop::commands
