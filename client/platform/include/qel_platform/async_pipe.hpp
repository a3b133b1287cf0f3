// A child's pipe end used from the asynchronous runtime: reads and writes
// suspend the task instead of blocking a runtime thread, so a child that
// stops reading or writing never holds one of our threads.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_platform/process.hpp"

namespace qel_platform::process {

class AsyncPipe {
 public:
  // Takes the pipe over, with any bytes it had read ahead.
  AsyncPipe(boost::asio::any_io_executor executor, PipeEnd pipe);
  AsyncPipe(AsyncPipe&&) noexcept;
  AsyncPipe& operator=(AsyncPipe&&) noexcept;
  ~AsyncPipe();

  bool is_open() const;
  // Some bytes, 0 at the end of the stream. A cancelled read fails with
  // operation_canceled. One read or write at a time.
  boost::asio::awaitable<std::expected<std::size_t, std::error_code>> read_some(std::span<char> buffer);
  // All of `data`. A pipe whose reader has gone fails with broken_pipe and
  // raises no signal.
  boost::asio::awaitable<std::expected<void, std::error_code>> write_all(std::string_view data);
  // As much of `data` as the pipe takes now, without waiting (0 when it is
  // full); fails as write_all does.
  std::expected<std::size_t, std::error_code> write_now(std::string_view data);
  // Until the pipe takes more. A cancelled wait fails with operation_canceled.
  boost::asio::awaitable<std::expected<void, std::error_code>> wait_writable();
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qel_platform::process
