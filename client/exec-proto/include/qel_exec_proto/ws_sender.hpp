// The one road from the program's components to the assistant service:
// envelopes handed to a WsSender wait in a bounded queue until a session
// sends them.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "qel_exec_proto/envelope.hpp"

namespace qel_exec_proto {

class WsSender {
 public:
  virtual ~WsSender() = default;
  // Consumes the envelope. Success means handed over, not delivered.
  virtual boost::asio::awaitable<std::expected<void, std::string>> send(Envelope envelope) = 0;
};

inline constexpr std::size_t outbound_capacity = 64;

namespace detail {
// An empty optional is the marker of the sending end's departure.
struct OutboundState {
  OutboundState(const boost::asio::any_io_executor& executor, std::size_t capacity) : channel(executor, capacity) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Envelope>)> channel;
  std::atomic<bool> sender_gone{false};
};
}  // namespace detail

// The receiving end, used by one session at a time. Dropping it closes the
// channel for the sender: waiting and later sends fail.
class OutboundReceiver {
 public:
  explicit OutboundReceiver(std::shared_ptr<detail::OutboundState> state) : state_(std::move(state)) {}
  OutboundReceiver(OutboundReceiver&&) noexcept = default;
  OutboundReceiver& operator=(OutboundReceiver&&) noexcept;
  ~OutboundReceiver();

  // The next envelope in queue order, or none once the sending end is gone
  // and the queue is empty. Cancellable: an abandoned receive throws
  // boost::system::system_error and takes nothing.
  boost::asio::awaitable<std::optional<Envelope>> receive();

  // Returns an envelope that was received but not served; it comes out of
  // the next receive, ahead of the queue.
  void put_back(Envelope envelope) { held_ = std::move(envelope); }

 private:
  void close();

  std::shared_ptr<detail::OutboundState> state_;
  std::optional<Envelope> held_;
};

// The sending end. Dropping its last holder lets the receiver drain what is
// queued and then see the channel closed.
class ChannelWsSender final : public WsSender {
 public:
  explicit ChannelWsSender(std::shared_ptr<detail::OutboundState> state) : state_(std::move(state)) {}
  ChannelWsSender(const ChannelWsSender&) = delete;
  ChannelWsSender& operator=(const ChannelWsSender&) = delete;
  ~ChannelWsSender() override;

  // Waits while 64 envelopes are queued; fails with "channel closed" once the
  // receiving end is gone, dropping the envelope.
  boost::asio::awaitable<std::expected<void, std::string>> send(Envelope envelope) override;

 private:
  std::shared_ptr<detail::OutboundState> state_;
};

struct OutboundChannel {
  std::shared_ptr<ChannelWsSender> sender;
  OutboundReceiver receiver;
};

OutboundChannel make_outbound_channel(const boost::asio::any_io_executor& executor,
                                      std::size_t capacity = outbound_capacity);

// For a program without a session: logs a warning and drops the envelope.
class NoopWsSender final : public WsSender {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> send(Envelope envelope) override;
};

}  // namespace qel_exec_proto
