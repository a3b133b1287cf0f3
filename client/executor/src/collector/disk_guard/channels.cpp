/*
 * Carries requests to the disk guard and answers back: a locked queue that is drained in one go, a
 * one-time reply and a stop signal. A reply destroyed unanswered closes its channel, so the
 * waiting side is released.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_executor/collector/disk_guard/guard.hpp"

namespace qel_executor::collector::disk_guard {

namespace asio = boost::asio;

ShrinkReply::~ShrinkReply() {
  if (channel_) channel_->close();
}

void ShrinkReply::answer(ShrinkAnswer result) {
  if (!channel_) return;
  channel_->try_send(boost::system::error_code{}, std::move(result));
  channel_.reset();  // the buffered answer stays readable
}

// False after close: the request is then not queued, and its destruction releases whoever waits
// for its reply.
bool RequestQueue::push(GuardRequest request) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(request));
  return true;
}

std::vector<GuardRequest> RequestQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<GuardRequest> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

void RequestQueue::close() {
  std::deque<GuardRequest> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);  // released after the lock, closing their replies
}

asio::awaitable<void> StopSignal::wait() {
  // An error, such as a closed channel, arrives as a value and not as an exception, so it ends the
  // wait too.
  co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace qel_executor::collector::disk_guard
