/*
 * Calls a tool on a local server under a time limit and reports how the call ended and how long it
 * took. The call and a timer race each other, and the outcome is a completed answer, a failure or
 * a timeout. A completed answer can still carry a tool error, which `failure_text` turns into a
 * message.
 */
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_core/mcp_host/tool_answer.hpp"

namespace qel_exec_launcher::local_mcp_launcher::call_timed {

namespace {

namespace asio = boost::asio;
using qel_exec_proto::Timer;

// Far enough to mean no limit, near enough not to overflow the clock.
constexpr auto no_limit = std::chrono::hours(24 * 365 * 30);

Timer::TimePoint deadline_after(const Timer& timer, std::chrono::nanoseconds limit) {
  const auto now = timer.now();
  const auto room = Timer::TimePoint::max() - now;
  // Adding a very large limit, such as the maximum duration, would overflow the time point. It is
  // replaced by a deadline 30 years away.
  if (limit > room) return now + std::chrono::duration_cast<Timer::TimePoint::duration>(no_limit);
  return now + std::chrono::duration_cast<Timer::TimePoint::duration>(limit);
}

// Rounds down: 1.9 ms gives 1. A clock that stood still or went back gives 0 instead of a huge
// unsigned number.
std::uint64_t whole_ms(Timer::TimePoint start, Timer::TimePoint end) {
  if (end <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

Completed completed(Json answer) {
  auto read = qel_exec_core::mcp_host::read_tool_answer(std::move(answer));
  return Completed{std::move(read.value), read.is_error, std::move(read.error_text)};
}

}  // namespace

asio::awaitable<TimedCall> call_tool_timed(const launcher::LocalMcpLauncher& launcher, launcher::ToolCall call,
                                           std::chrono::nanoseconds limit) {
  Timer& timer = *launcher.timer;
  const auto start = timer.now();
  const auto deadline = deadline_after(timer, limit);
  const auto executor = co_await asio::this_coro::executor;
  auto [order, call_error, result, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, launcher.call_tool(std::move(call)), asio::deferred),
          asio::co_spawn(executor, timer.wait_until(deadline), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  TimedCall out;
  // An answer that is there when the limit passes still counts.
  if (call_error) {
    // An exception counts as the call's own only if the call finished first. After the timer it is
    // taken as the result of being cancelled and reported as a timeout.
    if (order[0] == 0) std::rethrow_exception(call_error);
    out.outcome = TimedOut{};
  } else if (result) {
    out.outcome = completed(std::move(result->result));
  } else {
    out.outcome = Failed{std::move(result.error())};
  }
  out.elapsed_ms = whole_ms(start, timer.now());
  co_return out;
}

Json structured_content(Json answer) { return qel_exec_core::mcp_host::read_tool_answer(std::move(answer)).value; }

std::string failure_text(std::string_view tool, const Completed& done) {
  return std::string(tool) + ": " + (done.error_text.empty() ? std::string("MCP tool error") : done.error_text);
}

}  // namespace qel_exec_launcher::local_mcp_launcher::call_timed
