// A task on a strand of its own that another task can cancel and wait for.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "mcp_host/mailbox.hpp"

namespace qel_exec_core::mcp_host::detail {

class TaskHandle {
 public:
  // `body` is called with the strand it runs on.
  template <class Body>
  static TaskHandle start(const boost::asio::any_io_executor& executor, Body body) {
    TaskHandle handle(boost::asio::make_strand(executor));
    // The completion keeps the signal alive for as long as the task may use its slot.
    auto completion = [done = handle.done_, signal = handle.cancel_](std::exception_ptr) { done->put(Done{}); };
    boost::asio::co_spawn(handle.strand_, body(handle.strand_),
                          boost::asio::bind_cancellation_slot(handle.cancel_->slot(), std::move(completion)));
    return handle;
  }

  // The cancellation is raised on the task's own strand, where the task
  // connects and disconnects its handlers.
  void cancel() const {
    boost::asio::post(strand_, [signal = cancel_] { signal->emit(boost::asio::cancellation_type::terminal); });
  }

  boost::asio::awaitable<void> finished() const { co_await done_->take(); }

  // True when the task ended before the deadline.
  boost::asio::awaitable<bool> finished_by(qel_exec_proto::Timer& timer, qel_exec_proto::Timer::TimePoint deadline) const {
    const auto done = co_await done_->take_until(timer, deadline);
    co_return done.has_value();
  }

 private:
  struct Done {};

  explicit TaskHandle(boost::asio::strand<boost::asio::any_io_executor> strand)
      : strand_(std::move(strand)),
        cancel_(std::make_shared<boost::asio::cancellation_signal>()),
        done_(std::make_shared<Mailbox<Done>>(strand_)) {}

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<boost::asio::cancellation_signal> cancel_;
  std::shared_ptr<Mailbox<Done>> done_;
};

}  // namespace qel_exec_core::mcp_host::detail
