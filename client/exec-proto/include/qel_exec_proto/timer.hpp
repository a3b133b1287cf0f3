// Waiting on a monotonic clock, behind an interface so that tests move time
// instead of sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>

#include <boost/asio/awaitable.hpp>

namespace qel_exec_proto {

class Timer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Timer() = default;
  virtual TimePoint now() const = 0;
  // Completes once `deadline` has passed, at once when it already has. An
  // abandoned (cancelled) wait throws boost::system::system_error.
  virtual boost::asio::awaitable<void> wait_until(TimePoint deadline) = 0;

  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration);
};

// The operating system's steady clock and Asio timers.
class SteadyTimer final : public Timer {
 public:
  TimePoint now() const override;
  boost::asio::awaitable<void> wait_until(TimePoint deadline) override;
};

// Time that moves only through `advance`. Single-threaded: the waits and
// `advance` run on one io_context, and the woken waits resume when it runs.
class ManualTimer final : public Timer {
 public:
  TimePoint now() const override { return now_; }
  boost::asio::awaitable<void> wait_until(TimePoint deadline) override;

  void advance(std::chrono::nanoseconds duration);
  // Waits now pending, and the earliest of their deadlines.
  std::size_t waiting() const { return waiters_.size(); }
  TimePoint next_deadline() const;

 private:
  struct Waiter {
    TimePoint deadline;
    void* timer;  // the asio timer the wait is parked on
  };
  TimePoint now_{std::chrono::hours{1}};
  std::list<Waiter> waiters_;
};

}  // namespace qel_exec_proto
