#include "commands/probes.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qel_executor::commands::probes {

namespace asio = boost::asio;

Probe make(const CommandContext& context, std::chrono::nanoseconds call_limit) {
  if (context.probes) return context.probes(call_limit);
  auto probe = std::make_shared<qel_exec_launcher::autodetect::mcp::LocalMcpProbe>(call_limit);
  probe->timer = context.launcher.timer;
  return probe;
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::optional<ProbeResult>> within(qel_exec_proto::Timer& timer, std::chrono::nanoseconds limit, const Probe& probe,
                                                   ProbeRequest request) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = timer.now() + std::chrono::duration_cast<qel_exec_proto::Timer::TimePoint::duration>(limit);
  auto raced = co_await asio::experimental::make_parallel_group(
                   asio::co_spawn(executor, probe->probe(std::move(request)), asio::deferred),
                   asio::co_spawn(executor, timer.wait_until(deadline), asio::deferred))
                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (std::get<0>(raced)[0] == 0) {
    if (std::get<1>(raced)) std::rethrow_exception(std::get<1>(raced));
    co_return std::optional<ProbeResult>(std::move(std::get<2>(raced)));
  }
  // A wait that did not run out was abandoned with the caller.
  if (std::get<3>(raced)) std::rethrow_exception(std::get<3>(raced));
  co_return std::nullopt;
}

#pragma GCC diagnostic pop

}  // namespace qel_executor::commands::probes
