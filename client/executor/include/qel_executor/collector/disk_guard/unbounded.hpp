// An unbounded first-in first-out channel from any thread to one task: the
// sender never waits, the receiver learns when the senders are gone.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qel_executor::collector {

template <class T>
class Unbounded {
 public:
  explicit Unbounded(boost::asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

  // False once the receiver is gone.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (!wake_.is_open()) return false;
      queue_.push_back(std::move(value));
    }
    wake_.try_send(boost::system::error_code{});
    return true;
  }
  // The sending side is gone: the receiver sees the end after the queue.
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.try_send(boost::system::error_code{});
  }
  // The receiver is gone: later sends fail.
  void close_receiver() { wake_.close(); }

  // None once the sender is gone and nothing is left.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          T out = std::move(queue_.front());
          queue_.pop_front();
          co_return out;
        }
        if (closed_ || !wake_.is_open()) co_return std::nullopt;
      }
      co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

 private:
  std::mutex mutex_;
  std::deque<T> queue_;
  bool closed_ = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

}  // namespace qel_executor::collector
