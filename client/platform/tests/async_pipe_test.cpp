#include "qel_platform/async_pipe.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

namespace asio = boost::asio;
namespace process = qel_platform::process;
using process::AsyncPipe;
using process::Child;

asio::awaitable<std::string> read_to_end(AsyncPipe& pipe) {
  std::string all;
  char buffer[8192];
  for (;;) {
    auto n = co_await pipe.read_some(buffer);
    EXPECT_TRUE(n) << n.error().message();
    if (!n || *n == 0) co_return all;
    all.append(buffer, *n);
  }
}

// More than a pipe holds goes through cat while the same thread reads the
// echo: a write that blocked the thread would never finish.
TEST(AsyncPipe, WritesWithoutBlockingTheThreadThatReads) {
  asio::io_context io;
  auto cat = Child::spawn({.program = "/bin/cat", .stderr_mode = process::Stdio::Null});
  ASSERT_TRUE(cat);
  AsyncPipe in(io.get_executor(), cat->take_stdin());
  AsyncPipe out(io.get_executor(), cat->take_stdout());
  const std::string text(1 << 20, 'x');
  std::string echoed;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto written = co_await in.write_all(text);
    EXPECT_TRUE(written);
    in.close();
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { echoed = co_await read_to_end(out); }, asio::detached);
  io.run();
  EXPECT_EQ(echoed.size(), text.size());
  EXPECT_EQ(echoed, text);
  EXPECT_TRUE(cat->wait()->success());
}

TEST(AsyncPipe, WritingToAGoneReaderIsAnErrorNotASignal) {
  asio::io_context io;
  auto child = Child::spawn({.program = "/bin/true"});
  ASSERT_TRUE(child);
  AsyncPipe in(io.get_executor(), child->take_stdin());
  ASSERT_TRUE(child->wait()->success());
  std::error_code error;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto written = co_await in.write_all("lost\n");
    if (!written) error = written.error();
  }, asio::detached);
  io.run();
  EXPECT_EQ(error, std::errc::broken_pipe);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(AsyncPipe, ACancelledReadEndsAtOnce) {
  asio::io_context io;
  auto cat = Child::spawn({.program = "/bin/cat"});
  ASSERT_TRUE(cat);
  AsyncPipe out(io.get_executor(), cat->take_stdout());
  asio::cancellation_signal cancel;
  std::error_code error;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    char buffer[16];
    auto n = co_await out.read_some(buffer);
    if (!n) error = n.error();
  }, asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_EQ(error, std::errc::operation_canceled);
}

TEST(AsyncPipe, ClosedOrMissingPipesReadAsEnded) {
  asio::io_context io;
  AsyncPipe none(io.get_executor(), process::PipeEnd{});
  EXPECT_FALSE(none.is_open());
  std::optional<std::size_t> read;
  std::error_code write_error;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    char buffer[4];
    read = (co_await none.read_some(buffer)).value_or(99);
    write_error = (co_await none.write_all("x")).error();
  }, asio::detached);
  io.run();
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(write_error, std::errc::broken_pipe);
}

}  // namespace
