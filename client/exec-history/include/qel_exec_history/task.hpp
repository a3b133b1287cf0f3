// What a history task needs of its runtime, and the handle it is spawned with.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "qel_exec_proto/timer.hpp"

namespace qel_platform {
class Clock;
class Random;
}  // namespace qel_platform

namespace qel_exec_history {

struct TaskServices {
  boost::asio::any_io_executor runtime;   // carries the task
  boost::asio::any_io_executor blocking;  // runs its rounds of file and store work
  std::shared_ptr<qel_exec_proto::Timer> timer;
  std::shared_ptr<const qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
};

// The task's completion shares the signal with the handle, so a task whose
// handle is dropped runs on, uncancellable, instead of reading a freed signal.
class TaskHandle {
 public:
  explicit TaskHandle(std::shared_ptr<boost::asio::cancellation_signal> signal) : signal_(std::move(signal)) {}
  // Ends the task at its next wait.
  void cancel() const { signal_->emit(boost::asio::cancellation_type::terminal); }

 private:
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
};

}  // namespace qel_exec_history
