#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <future>
#include <optional>

#include "qel_exec_proto/blocking.hpp"
#include "qel_exec_proto/testing/blocking_pool.hpp"

namespace qel_exec_proto {
namespace {

namespace asio = boost::asio;

// A coroutine stopped while its blocking work runs, as the collector's check
// for a stop request is when a signal comes: the work ends as it would, its
// result comes back, the pool's thread gets nothing thrown, and the
// coroutine ends at its next wait.
TEST(RunBlocking, AStopWhileTheWorkRunsEndsTheCoroutineAtItsNextWait) {
  asio::io_context io;
  testing::BlockingPool pool;
  std::promise<void> working;
  std::promise<void> stopped;
  auto go_on = stopped.get_future();
  std::optional<int> result;
  auto checks = [&]() -> asio::awaitable<void> {
    result = co_await run_blocking(pool.executor(), [&] {
      working.set_value();
      go_on.wait();
      return 7;
    });
    asio::steady_timer next_check(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await next_check.async_wait(asio::use_awaitable);
  };
  asio::cancellation_signal stop;
  std::optional<std::exception_ptr> ended;
  asio::co_spawn(io, checks(), asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) { ended = e; }));
  io.poll();
  working.get_future().wait();
  stop.emit(asio::cancellation_type::terminal);
  io.poll();
  pool.drain_queued();
  stopped.set_value();
  pool.join();
  EXPECT_FALSE(pool.thrown());
  io.poll();
  EXPECT_EQ(result, 7);
  ASSERT_TRUE(ended && *ended);
  try {
    std::rethrow_exception(*ended);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
}

}  // namespace
}  // namespace qel_exec_proto
