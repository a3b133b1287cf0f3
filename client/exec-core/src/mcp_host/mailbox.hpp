// A slot for one value handed from one task to another, and the wait for it
// that gives up at a deadline.
#pragma once

#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_proto/timer.hpp"

namespace qel_exec_core::mcp_host::detail {

template <class T>
class Mailbox {
 public:
  explicit Mailbox(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  // Never waits; meant to be called once.
  void put(T value) { channel_.try_send(boost::system::error_code{}, std::move(value)); }

  std::optional<T> try_take() {
    std::optional<T> taken;
    channel_.try_receive([&](boost::system::error_code, T value) { taken.emplace(std::move(value)); });
    return taken;
  }

  // A wait its caller gives up throws, as any cancelled operation.
  boost::asio::awaitable<T> take() { co_return co_await channel_.async_receive(boost::asio::use_awaitable); }

  // The value, or nothing when the deadline passed first. A value that
  // arrives as the deadline passes still counts. A wait its caller gives up
  // throws.
  boost::asio::awaitable<std::optional<T>> take_until(qel_exec_proto::Timer& timer,
                                                      qel_exec_proto::Timer::TimePoint deadline) {
    namespace asio = boost::asio;
    const auto executor = co_await asio::this_coro::executor;
    auto outcome = co_await asio::experimental::make_parallel_group(
                       channel_.async_receive(asio::deferred),
                       asio::co_spawn(executor, timer.wait_until(deadline), asio::deferred))
                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!std::get<1>(outcome)) co_return std::optional<T>(std::move(std::get<2>(outcome)));
    // The timer ends early only when the wait as a whole was given up.
    if (std::get<3>(outcome)) throw boost::system::system_error(asio::error::operation_aborted);
    co_return try_take();
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)> channel_;
};

}  // namespace qel_exec_core::mcp_host::detail
