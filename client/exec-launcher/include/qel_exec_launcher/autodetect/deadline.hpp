// Waiting for a task until a deadline of the caller's clock; a task that
// is late is abandoned at its current suspension point.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_proto/timer.hpp"

namespace qel_exec_launcher::autodetect::detail {

template <class T>
boost::asio::awaitable<std::optional<T>> within(qel_exec_proto::Timer& timer,
                                                qel_exec_proto::Timer::TimePoint deadline,
                                                boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  auto raced = co_await asio::experimental::make_parallel_group(
                   asio::co_spawn(executor, std::move(task), asio::deferred),
                   asio::co_spawn(executor, timer.wait_until(deadline), asio::deferred))
                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (std::get<0>(raced)[0] == 0) {
    if (std::get<1>(raced)) std::rethrow_exception(std::get<1>(raced));
    co_return std::optional<T>(std::move(std::get<2>(raced)));
  }
  // A wait that did not run out was abandoned: the caller itself is being
  // stopped, which is no time-out.
  if (std::get<3>(raced)) std::rethrow_exception(std::get<3>(raced));
  co_return std::nullopt;
}

}  // namespace qel_exec_launcher::autodetect::detail
