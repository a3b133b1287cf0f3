/*
 * Reads and writes one end of a pipe from Asio coroutines. Reads first hand out the bytes carried
 * over from the pipe end, then wait on the descriptor. Writes go straight to the system call, and
 * write_all alternates between write_now and wait_writable until nothing is left. That loop relies
 * on the constructor having made the descriptor non-blocking; otherwise a full pipe would stall
 * the executor's thread.
 */
#include "qel_platform/async_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "posix_io.hpp"
#include "sigpipe.hpp"

namespace qel_platform::process {

namespace asio = boost::asio;

struct AsyncPipe::State {
  asio::posix::stream_descriptor descriptor;
  std::string ahead;
};

AsyncPipe::AsyncPipe(asio::any_io_executor executor, PipeEnd pipe)
    : state_(std::make_unique<State>(State{asio::posix::stream_descriptor(std::move(executor)), std::move(pipe.ahead_)})) {
  // Without a valid handle the pipe starts closed, but bytes carried over can still be read before
  // reads return 0.
  if (!pipe.handle_.valid()) return;
  const int fd = static_cast<int>(pipe.handle_.release());
  // Our end only: the child's end of the pipe is a description of its own.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  state_->descriptor.assign(fd);
}

// Defaulted here because deleting the State needs its complete type.
AsyncPipe::AsyncPipe(AsyncPipe&&) noexcept = default;
AsyncPipe& AsyncPipe::operator=(AsyncPipe&&) noexcept = default;
AsyncPipe::~AsyncPipe() = default;

// A moved-from pipe has no state and counts as closed; the other methods dereference it unchecked.
bool AsyncPipe::is_open() const { return state_ && state_->descriptor.is_open(); }

void AsyncPipe::close() {
  boost::system::error_code ignored;
  state_->descriptor.close(ignored);
}

asio::awaitable<std::expected<std::size_t, std::error_code>> AsyncPipe::read_some(std::span<char> buffer) {
  State& state = *state_;
  if (!state.ahead.empty()) {
    // With 10 bytes ahead and a buffer of 4, this read returns 4 and leaves 6 for the next.
    const std::size_t n = std::min(buffer.size(), state.ahead.size());
    std::copy_n(state.ahead.begin(), n, buffer.begin());
    state.ahead.erase(0, n);
    co_return n;
  }
  if (!state.descriptor.is_open()) co_return 0;
  auto [ec, n] = co_await state.descriptor.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                           asio::as_tuple(asio::use_awaitable));
  // The end of the stream is 0 bytes rather than an error, the same answer a closed pipe gives.
  if (ec == asio::error::eof) co_return 0;
  if (ec) co_return std::unexpected(std::error_code(ec));
  co_return n;
}

std::expected<std::size_t, std::error_code> AsyncPipe::write_now(std::string_view data) {
  State& state = *state_;
  if (!state.descriptor.is_open()) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
  posix::SigpipeBlocked blocked;
  const ssize_t n = posix::retry_on_eintr([&] { return ::write(state.descriptor.native_handle(), data.data(), data.size()); });
  if (n >= 0) return static_cast<std::size_t>(n);
  const std::error_code error = posix::last_error();
  // Writing to a pipe without a reader raises SIGPIPE besides failing with EPIPE, so the raised
  // signal has to be dropped as well.
  if (error == std::errc::broken_pipe) blocked.discard_raised();
  // A full pipe is no failure: 0 tells the caller to wait for room.
  if (error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block) return 0;
  return std::unexpected(error);
}

asio::awaitable<std::expected<void, std::error_code>> AsyncPipe::wait_writable() {
  auto [ec] = co_await state_->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                                     asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  if (ec) co_return std::unexpected(std::error_code(ec));
  co_return std::expected<void, std::error_code>{};
}

// Only the view is kept across suspensions, so the bytes must stay alive until the awaited call
// ends.
asio::awaitable<std::expected<void, std::error_code>> AsyncPipe::write_all(std::string_view data) {
  for (;;) {
    const auto n = write_now(data);
    if (!n) co_return std::unexpected(n.error());
    data.remove_prefix(*n);
    if (data.empty()) co_return std::expected<void, std::error_code>{};
    if (auto ready = co_await wait_writable(); !ready) co_return std::unexpected(ready.error());
  }
}

}  // namespace qel_platform::process
