// The server link over the local MCP launcher. Header-only: only programs
// that link the launcher (the collector set-up, the benchmark) include it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qel_exec_history/ops_history/link.hpp"
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"

namespace qel_exec_history::ops_history {

namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;

// Adapts the local launcher to ServerLink by sending every operation to one fixed server and
// turning the launcher's results and errors into the link's own types. Tool calls carry a limit
// per call and report elapsed time, while plain requests do not take one. Launcher errors from
// both paths go through one helper, so callers see the same text, code and timeout flag for the
// same error.
class LauncherLink final : public ServerLink {
 public:
  using Launcher = qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher;
  using LaunchError = qel_exec_launcher::local_mcp_launcher::launch_spec::LaunchError;

  explicit LauncherLink(Launcher launcher) : launcher_(std::move(launcher)) {}

  // The copy is wrapped in a new link, so the call limit given here leaves this link's launcher as
  // it was.
  std::shared_ptr<ServerLink> fresh(nanoseconds call_timeout) const override {
    return std::make_shared<LauncherLink>(launcher_.background_copy(call_timeout));
  }

  boost::asio::awaitable<CallOutcome> call_tool(std::string tool, Json arguments, Json profile,
                                                nanoseconds limit) const override {
    namespace call_timed = qel_exec_launcher::local_mcp_launcher::call_timed;
    // A named call: g++ 12 destroys a braced temporary inside co_await twice.
    launcher::ToolCall request{std::string(kServer), tool, std::move(arguments), std::nullopt, std::move(profile), {}};
    auto call = co_await call_timed::call_tool_timed(launcher_, std::move(request), limit);
    // TimedOut is the starting value and stays when the call neither completed nor failed; the
    // elapsed time is kept for every outcome.
    CallOutcome out{TimedOut{}, call.elapsed_ms};
    if (auto* done = std::get_if<call_timed::Completed>(&call.outcome)) {
      // An answer marked "isError" is the tool's failure, never its content.
      if (done->is_error) out.outcome = CallFailure{call_timed::failure_text(tool, *done), "tool_error", false};
      else out.outcome = std::move(done->value);
    } else if (auto* failed = std::get_if<call_timed::Failed>(&call.outcome)) {
      out.outcome = failure(failed->error);
    }
    co_return out;
  }

  boost::asio::awaitable<std::variant<Json, CallFailure>> request(std::string method, Json params,
                                                                  Json profile) const override {
    // Without a limit argument, a timeout here can only show as a CallFailure, never as TimedOut.
    auto answer = co_await launcher_.request(std::string(kServer), std::move(method), std::move(params), std::move(profile));
    if (answer) co_return std::move(*answer);
    co_return failure(answer.error());
  }

  boost::asio::awaitable<std::optional<std::uint32_t>> running_pid() const override {
    co_return co_await launcher_.is_running(std::string(kServer));
  }

  void evict() const override { launcher_.evict(kServer); }

 private:
  static constexpr std::string_view kServer = "1c-techlog";

  static CallFailure failure(const LaunchError& error) {
    // Keeps the launcher's own call timeout apart from other launch errors, so it reaches the
    // caller as a CallFailure with call_timeout true.
    const bool timeout = qel_exec_launcher::local_mcp_launcher::launch_spec::is_call_timeout(error);
    return CallFailure{qel_exec_launcher::local_mcp_launcher::launch_spec::to_string(error),
                       qel_exec_launcher::local_mcp_launcher::launch_spec::launch_error_code(error), timeout};
  }

  Launcher launcher_;
};

}  // namespace qel_exec_history::ops_history
