/*
 * A queue under one mutex that carries lines, tick requests and the end to the receiving thread.
 * Closing refuses new lines but keeps those already queued, so receive hands them out before it
 * returns Ended.
 */
#include "seq_channel.hpp"

namespace qel_observability::seq::batcher {

LineChannel::Offer LineChannel::offer(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return Offer::Closed;
    if (lines_.size() >= capacity_) return Offer::Full;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return Offer::Accepted;
}

void LineChannel::tick() {
  {
    const std::lock_guard lock(mutex_);
    // This is a flag and not a count, so several requests made before the receiver reaches them
    // give one Tick.
    tick_requested_ = true;
  }
  ready_.notify_one();
}

void LineChannel::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
}

LineChannel::Received LineChannel::receive(Deadline deadline) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return !lines_.empty() || tick_requested_ || closed_; };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, ready)) return Tick{};
  } else {
    ready_.wait(lock, ready);
  }
  if (!lines_.empty()) {
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  if (tick_requested_) {
    tick_requested_ = false;
    return Tick{};
  }
  return Ended{};
}

}  // namespace qel_observability::seq::batcher
