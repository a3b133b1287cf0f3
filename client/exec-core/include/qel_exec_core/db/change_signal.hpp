// A one-permit wake-up signal: raising it wakes one waiting task, or, with
// no task waiting, leaves one pending wake-up for the next wait.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace qel_exec_core::db {

class ChangeSignal {
 public:
  ChangeSignal();
  ~ChangeSignal();
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;

  // Safe from any thread, including from inside an SQLite statement: the
  // waiter that has waited longest resumes later on its own executor.
  void notify_one();
  // Completes on a pending or the next wake-up and consumes it. A cancelled
  // wait throws boost::system::system_error and consumes nothing.
  boost::asio::awaitable<void> wait();

 private:
  struct State;
  // Shared with the cancellation handlers of waits, which may outlive it.
  std::shared_ptr<State> state_;
};

}  // namespace qel_exec_core::db
