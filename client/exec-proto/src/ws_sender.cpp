#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "qel_exec_proto/ws_sender.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_proto {
namespace {

namespace asio = boost::asio;
using Waiter = asio::any_completion_handler<void(boost::system::error_code)>;

// Resumes a waiter on its own executor, never inside the caller's frame:
// posted to the channel's executor first, as Asio's own operations do.
void resume(const asio::any_io_executor& channel, Waiter waiter, boost::system::error_code ec) {
  asio::post(channel, [channel, waiter = std::move(waiter), ec]() mutable {
    const auto executor = asio::get_associated_executor(waiter, channel);
    asio::dispatch(executor, [waiter = std::move(waiter), ec]() mutable { std::move(waiter)(ec); });
  });
}

// Wakes the waiting receive, if any (and, with `only`, only that one).
void wake(detail::OutboundState& state, boost::system::error_code ec, std::optional<std::uint64_t> only = std::nullopt) {
  std::optional<Waiter> waiter;
  {
    std::lock_guard lock(state.mutex);
    if (!state.waiter || (only && *only != state.waits)) return;
    waiter = std::exchange(state.waiter, std::nullopt);
  }
  resume(state.executor, std::move(*waiter), ec);
}

// Completes once the queue holds an envelope or the sender is gone; with
// operation_aborted when the wait is cancelled.
struct WaitForEnvelope {
  std::shared_ptr<detail::OutboundState> state;

  template <class Handler>
  void operator()(Handler&& handler) const {
    // Wrapping puts a cancellation state of the wrapper's own in the
    // handler's slot, so the wrapper's slot is the one to listen on.
    Waiter waiter(std::forward<Handler>(handler));
    std::unique_lock lock(state->mutex);
    if (!state->queue.empty() || state->sender_gone || state->receiver_gone) {
      lock.unlock();
      resume(state->executor, std::move(waiter), {});
      return;
    }
    const std::uint64_t number = ++state->waits;
    if (auto slot = waiter.get_cancellation_slot(); slot.is_connected()) {
      slot.assign([weak = std::weak_ptr(state), number](asio::cancellation_type) {
        if (auto alive = weak.lock()) wake(*alive, asio::error::operation_aborted, number);
      });
    }
    state->waiter.emplace(std::move(waiter));
  }
};

}  // namespace

OutboundChannel make_outbound_channel(const boost::asio::any_io_executor& executor) {
  auto state = std::make_shared<detail::OutboundState>(executor);
  return {std::make_shared<ChannelWsSender>(state), OutboundReceiver(state)};
}

ChannelWsSender::~ChannelWsSender() {
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  wake(*state_, {});
}

boost::asio::awaitable<std::expected<void, std::string>> ChannelWsSender::send(Envelope envelope) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) co_return std::unexpected(std::string("channel closed"));
    state_->queue.push_back(std::move(envelope));
  }
  wake(*state_, {});
  co_return std::expected<void, std::string>{};
}

OutboundReceiver& OutboundReceiver::operator=(OutboundReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    held_ = std::move(other.held_);
  }
  return *this;
}

OutboundReceiver::~OutboundReceiver() { close(); }

void OutboundReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }
  wake(*state_, asio::error::operation_aborted);
  state_.reset();
}

boost::asio::awaitable<std::optional<Envelope>> OutboundReceiver::receive() {
  if (held_) co_return std::exchange(held_, std::nullopt);
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->queue.empty()) {
        Envelope next = std::move(state_->queue.front());
        state_->queue.pop_front();
        co_return next;
      }
      if (state_->sender_gone) co_return std::nullopt;
    }
    // Named locals around the co_await: g++ 12 mishandles temporaries that
    // live across a suspension.
    auto token = asio::as_tuple(asio::use_awaitable);
    WaitForEnvelope wait{state_};
    auto waiting = asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(wait), token);
    const std::tuple<boost::system::error_code> waited = co_await std::move(waiting);
    if (std::get<0>(waited)) throw boost::system::system_error(std::get<0>(waited));
  }
}

boost::asio::awaitable<std::expected<void, std::string>> NoopWsSender::send(Envelope envelope) {
  qel_observability::warn("qel::ws", "ws sender not wired; envelope dropped (NoopWsSender)",
                          {{"kind", envelope.type}, {"trace_id", envelope.trace_id.to_string()}});
  co_return std::expected<void, std::string>{};
}

}  // namespace qel_exec_proto
