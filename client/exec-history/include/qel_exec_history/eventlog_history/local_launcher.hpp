// The adapter's launcher port over the local MCP launcher. Header-only: only
// programs that link the launcher (the collector set-up, the benchmark)
// include it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_history/eventlog_history/adapter.hpp"
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"

namespace qel_exec_history::eventlog_history {

// Turns the concrete launcher's results into the three forms of LaunchOutcome: a value becomes
// Json, a wait that ran out becomes WaitRanOut, and a launch error becomes LaunchFailure. Its
// coroutines use launcher_ through this object, so the object must stay alive until they have
// ended.
class LocalServerLauncher final : public ServerLauncher {
 public:
  using Launcher = qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher;
  using LaunchError = qel_exec_launcher::local_mcp_launcher::launch_spec::LaunchError;

  explicit LocalServerLauncher(Launcher launcher) : launcher_(std::move(launcher)) {}

  std::shared_ptr<ServerLauncher> for_infobase(nanoseconds call_timeout) const override {
    return std::make_shared<LocalServerLauncher>(launcher_.background_copy(call_timeout));
  }

  // `tool` is copied into the request and not moved, because the failure text below still needs
  // the name after the call has ended.
  boost::asio::awaitable<LaunchOutcome> call_tool(std::string tool, Json arguments, Json profile,
                                                  nanoseconds wait) const override {
    namespace call_timed = qel_exec_launcher::local_mcp_launcher::call_timed;
    // Built before the co_await: g++ 12 frees temporaries of a co_await operand twice.
    qel_exec_launcher::local_mcp_launcher::launcher::ToolCall request{
        std::string(kServer), tool, std::move(arguments), std::nullopt, std::move(profile), {}};
    auto call = co_await call_timed::call_tool_timed(launcher_, std::move(request), wait);
    if (auto* done = std::get_if<call_timed::Completed>(&call.outcome)) {
      // An answer marked "isError" is the tool's failure, never its content.
      if (done->is_error) co_return LaunchFailure{call_timed::failure_text(tool, *done), "tool_error", false};
      co_return std::move(done->value);
    }
    if (std::holds_alternative<call_timed::TimedOut>(call.outcome)) co_return WaitRanOut{};
    co_return failure(std::get<call_timed::Failed>(call.outcome).error);
  }

  boost::asio::awaitable<LaunchOutcome> request(std::string method, Json params, Json profile,
                                                nanoseconds wait) const override {
    namespace asio = boost::asio;
    const auto executor = co_await asio::this_coro::executor;
    auto& timer = *launcher_.timer;
    std::string server(kServer);
    // Calling these coroutines only creates them. They start when co_spawn runs them in the group
    // below, so the request and the timer run side by side.
    auto asked = launcher_.request(std::move(server), std::move(method), std::move(params), std::move(profile));
    // The deadline is fixed here from the timer's own clock, before the request starts, so
    // start-up time counts against `wait`.
    auto waited = timer.wait_until(timer.now() + wait);
    // wait_for_one cancels the slower operation, yet the group completes only after both have
    // ended. order[0] is the index of the first to finish: 0 for the request, 1 for the timer.
    auto [order, request_error, answer, timer_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(asked), asio::deferred),
                                                         asio::co_spawn(executor, std::move(waited), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    // An exception from a request that finished first is its own error and is passed on. With
    // order[0] == 1 the timer had already won and the exception comes from the cancelled request,
    // so the wait ran out.
    if (request_error) {
      if (order[0] == 0) std::rethrow_exception(request_error);
      co_return WaitRanOut{};
    }
    // An answer that still arrives after the timer has won is used and not thrown away.
    if (answer) co_return std::move(*answer);
    co_return failure(answer.error());
  }

  void evict() const override { launcher_.evict(kServer); }

 private:
  static constexpr std::string_view kServer = "1c-eventlog";

  static LaunchOutcome failure(const LaunchError& error) {
    // This flag marks the launcher's own call timeout, which is separate from WaitRanOut, the end
    // of the caller's wait.
    const bool timeout = qel_exec_launcher::local_mcp_launcher::launch_spec::is_call_timeout(error);
    return LaunchFailure{qel_exec_launcher::local_mcp_launcher::launch_spec::to_string(error),
                         qel_exec_launcher::local_mcp_launcher::launch_spec::launch_error_code(error), timeout};
  }

  Launcher launcher_;
};

}  // namespace qel_exec_history::eventlog_history
