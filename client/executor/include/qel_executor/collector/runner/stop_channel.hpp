// The stop channel of a supervised thread: a message means stop, a time-out
// means go on, and a channel whose sender went away without a message means
// that nobody will ever stop the thread.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

namespace qel_executor::collector::runner {

enum class StopWait { Stop, TimedOut, Closed };

namespace detail {
struct StopState;
}

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept;
  ~StopSender();

  // False when the receiver is gone.
  bool send();

 private:
  void close();
  std::shared_ptr<detail::StopState> state_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver& operator=(StopReceiver&&) noexcept;
  ~StopReceiver();

  // Takes a waiting message without blocking.
  StopWait poll();
  // Blocks on the real clock for at most `limit`.
  StopWait wait_for(std::chrono::nanoseconds limit);
  // Blocks until a message comes or the sender goes away.
  StopWait wait();

 private:
  std::shared_ptr<detail::StopState> state_;
};

std::pair<StopSender, StopReceiver> stop_channel();

}  // namespace qel_executor::collector::runner
