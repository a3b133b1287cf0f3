// An operation raced against the service's stop.
#pragma once

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_executor/collector/disk_guard/guard.hpp"

namespace qel_executor::collector::disk_guard {

// The operation's result, or none when the stop came first (or had come).
template <class T>
boost::asio::awaitable<std::optional<T>> unless_stopped(StopSignal& stop, boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  // Checked before the group is built, so after a stop the operation is not even started.
  if (stop.stopped()) co_return std::nullopt;
  const auto executor = co_await asio::this_coro::executor;
  // The first to finish cancels the other, and the group completes once both have ended. An
  // operation that ignores cancellation therefore delays the stop.
  auto [order, failure, value, stop_failure] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(operation), asio::deferred),
                                                       asio::co_spawn(executor, stop.wait(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)stop_failure;
  // Index 1 means that the stop won; any value or exception of the operation is then dropped.
  if (order[0] != 0) co_return std::nullopt;
  // A failure that came before the stop reaches the caller as if the operation had been awaited
  // directly.
  if (failure) std::rethrow_exception(failure);
  co_return std::move(value);
}

}  // namespace qel_executor::collector::disk_guard
