/*
 * Holds the outbound channel between the program and one session loop at a time. Senders use the
 * current sender; a starting loop takes the receiver, and a new channel is made when an earlier
 * loop has already taken it.
 */
#include "qel_desktop/session_link.hpp"

namespace qel_desktop {

SessionLink::SessionLink(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {
  auto channel = qel_exec_proto::make_outbound_channel(executor_);
  sender_ = std::move(channel.sender);
  receiver_.emplace(std::move(channel.receiver));
}

boost::asio::awaitable<std::expected<void, std::string>> SessionLink::send(qel_exec_proto::Envelope envelope) {
  std::shared_ptr<qel_exec_proto::ChannelWsSender> sender;
  {
    // The lock covers just the copy, so it isn't held across the co_await, and the copy outlives a
    // replacement by take_for_start().
    std::lock_guard lock(mutex_);
    sender = sender_;
  }
  co_return co_await sender->send(std::move(envelope));
}

std::optional<qel_exec_proto::OutboundReceiver> SessionLink::take_for_start() {
  std::lock_guard lock(mutex_);
  if (running_) return std::nullopt;
  if (!receiver_) {
    // The ended loop took the last receiver with it; its queue is closed.
    auto channel = qel_exec_proto::make_outbound_channel(executor_);
    sender_ = std::move(channel.sender);
    receiver_.emplace(std::move(channel.receiver));
  }
  running_ = true;
  auto receiver = std::move(receiver_);
  // A moved-from optional still counts as filled; without the reset the next start would hand out
  // an emptied receiver.
  receiver_.reset();
  return receiver;
}

void SessionLink::loop_ended() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

bool SessionLink::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace qel_desktop
