// Blocking work run on a pool and awaited by a coroutine that may be stopped.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qel_exec_proto {

// The work cannot be cut short, so the wait for it is not handed a stop:
// Asio's co_spawn, stopped while work that never suspends runs, throws on
// the pool's thread once it ends, where nothing catches. The awaiting
// coroutine still ends at its next wait.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::any_io_executor pool, F work) {
  // Named before the co_await: g++ 12 destroys a capturing temporary of a
  // co_await expression twice.
  auto body = [work = std::move(work)]() mutable -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    co_return work();
  };
  co_return co_await boost::asio::co_spawn(
      std::move(pool), std::move(body),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

}  // namespace qel_exec_proto
