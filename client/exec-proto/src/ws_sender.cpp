#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_proto/ws_sender.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_proto {
namespace {

constexpr auto as_tuple_awaitable = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace

OutboundChannel make_outbound_channel(const boost::asio::any_io_executor& executor, std::size_t capacity) {
  auto state = std::make_shared<detail::OutboundState>(executor, capacity);
  return {std::make_shared<ChannelWsSender>(state), OutboundReceiver(state)};
}

ChannelWsSender::~ChannelWsSender() {
  // An Asio channel's close() would discard what is queued, so the departure
  // is a flag plus a marker behind the queued envelopes. When the queue is
  // full the marker does not fit; the receiver then sees the flag once it
  // has drained the queue.
  state_->sender_gone = true;
  state_->channel.try_send(boost::system::error_code{}, std::nullopt);
}

boost::asio::awaitable<std::expected<void, std::string>> ChannelWsSender::send(Envelope envelope) {
  std::optional<Envelope> queued(std::move(envelope));
  auto [ec] = co_await state_->channel.async_send(boost::system::error_code{}, std::move(queued), as_tuple_awaitable);
  if (ec) co_return std::unexpected(std::string("channel closed"));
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
  // cancel() fails the senders waiting for room, close() every later send.
  state_->channel.cancel();
  state_->channel.close();
  state_.reset();
}

boost::asio::awaitable<std::optional<Envelope>> OutboundReceiver::receive() {
  if (held_) co_return std::exchange(held_, std::nullopt);

  std::optional<std::optional<Envelope>> taken;
  if (state_->channel.try_receive([&](boost::system::error_code, std::optional<Envelope> value) { taken = std::move(value); })) {
    co_return std::move(*taken);
  }
  // Checked only with the queue found empty: the sender sets the flag before
  // it tries to queue its marker, and a queue that is empty here has room
  // for that marker.
  if (state_->sender_gone) co_return std::nullopt;

  auto [ec, value] = co_await state_->channel.async_receive(as_tuple_awaitable);
  if (ec == boost::asio::experimental::channel_errc::channel_closed) co_return std::nullopt;
  if (ec) throw boost::system::system_error(ec);
  co_return std::move(value);
}

boost::asio::awaitable<std::expected<void, std::string>> NoopWsSender::send(Envelope envelope) {
  qel_observability::warn("qel::ws", "ws sender not wired; envelope dropped (NoopWsSender)",
                          {{"kind", envelope.type}, {"trace_id", envelope.trace_id.to_string()}});
  co_return std::expected<void, std::string>{};
}

}  // namespace qel_exec_proto
