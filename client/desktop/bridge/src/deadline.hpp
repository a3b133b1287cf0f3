// A task raced against a deadline of the caller's timer: a task still
// running when the deadline passes is dropped at its suspension point.
#pragma once

#include <chrono>
#include <cstdint>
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

namespace qel_desktop::bridge::detail {

using TimePoint = qel_exec_proto::Timer::TimePoint;

// start + limit; 30 years ahead when that would overflow the clock.
inline TimePoint deadline_after(TimePoint start, std::uint64_t limit_ms) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::max() - start);
  if (limit_ms >= static_cast<std::uint64_t>(room.count())) {
    return start + std::chrono::duration_cast<TimePoint::duration>(std::chrono::hours(24 * 365 * 30));
  }
  return start + std::chrono::milliseconds(limit_ms);
}

inline std::uint64_t whole_ms(TimePoint from, TimePoint to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The task's value, or none when the deadline came first.
template <class T>
boost::asio::awaitable<std::optional<T>> within(qel_exec_proto::Timer& timer, TimePoint deadline,
                                                boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  auto [order, task_error, value, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(task), asio::deferred),
                                                       asio::co_spawn(executor, timer.wait_until(deadline), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (task_error) std::rethrow_exception(task_error);
    co_return std::optional<T>(std::move(value));
  }
  // A timer wait that ended without running out: this task itself is being stopped.
  if (timer_error) std::rethrow_exception(timer_error);
  co_return std::nullopt;
}

}  // namespace qel_desktop::bridge::detail
