/*
 * Hands the page's request to the IPC router and parses the text of the answer back into a JSON
 * value for the window.
 */
#include "commands/command_bodies.hpp"
#include "qel_exec_proto/ipc.hpp"

namespace qel_desktop::commands {

boost::asio::awaitable<CommandResult> ipc_send(CommandContext& c, const std::string& name, const Args& args) {
  const auto request = args.find("request");
  // Only a missing member is refused here; a request of null is passed on like other JSON values.
  if (request == args.end())
    co_return std::unexpected(qel_web_view::argument_error_text(name, "request", "a JSON value"));
  auto answer = co_await qel_exec_proto::ipc_send(*request, *c.router.router, *c.shell.clock,
                                                  *c.shell.random);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto value = qel_base::json::parse(*answer);
  if (!value) co_return std::unexpected(value.error().text());
  co_return std::move(*value);
}

}  // namespace qel_desktop::commands
