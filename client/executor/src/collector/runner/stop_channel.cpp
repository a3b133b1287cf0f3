/*
 * Carries stop messages from one sender to one receiver through shared state guarded by a mutex.
 * Messages are counted, so each one sent is taken once. A sender that goes away wakes the waiting
 * receiver, while a receiver that goes away makes send() fail. Both ends share ownership, so the
 * state outlives whichever goes first.
 */
#include "qel_executor/collector/runner/stop_channel.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qel_executor::collector::runner {

namespace detail {
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t messages = 0;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

namespace {

// Called with the state's mutex held.
StopWait take(detail::StopState& state) {
  // Messages come before the closed flag: a sender that sends and is then destroyed is still read
  // as Stop, and only afterwards as Closed.
  if (state.messages > 0) {
    --state.messages;
    return StopWait::Stop;
  }
  return state.sender_gone ? StopWait::Closed : StopWait::TimedOut;
}

}  // namespace

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    // The old channel is closed before its state is replaced, so a receiver waiting on it wakes
    // up.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSender::~StopSender() { close(); }

void StopSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->changed.notify_all();
  state_.reset();
}

// True means the message was counted while the receiver still existed, not that it has been taken.
bool StopSender::send() {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    ++state_->messages;
  }
  state_->changed.notify_all();
  return true;
}

StopReceiver& StopReceiver::operator=(StopReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

StopReceiver::~StopReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
}

// Never blocks; TimedOut here means nothing is waiting. Like both waits, it needs a receiver that
// still holds its state, which a moved-from one does not.
StopWait StopReceiver::poll() {
  std::lock_guard lock(state_->mutex);
  return take(*state_);
}

StopWait StopReceiver::wait_for(std::chrono::nanoseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The condition also covers a message sent before the wait began and wakeups without cause.
  state_->changed.wait_for(lock, limit, [&] { return state_->messages > 0 || state_->sender_gone; });
  return take(*state_);
}

StopWait StopReceiver::wait() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->messages > 0 || state_->sender_gone; });
  // The condition still holds under the same lock, so the result is Stop or Closed, never
  // TimedOut.
  return take(*state_);
}

std::pair<StopSender, StopReceiver> stop_channel() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

}  // namespace qel_executor::collector::runner
