// The one road from the program's components to the assistant service:
// envelopes handed to a WsSender wait in a queue until a session sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_exec_proto/envelope.hpp"

namespace qel_exec_proto {

class WsSender {
 public:
  virtual ~WsSender() = default;
  // Consumes the envelope. Success means handed over, not delivered.
  virtual boost::asio::awaitable<std::expected<void, std::string>> send(Envelope envelope) = 0;
};

namespace detail {
// The queue has no bound of its own and a send never waits: the session
// loop's inbound handler sends too, so a bound here would let the loop wait
// on itself. What is queued is bounded by what the loop takes in, since
// replies answer frames it has read and the window's messages are few.
struct OutboundState {
  explicit OutboundState(boost::asio::any_io_executor e) : executor(std::move(e)) {}
  boost::asio::any_io_executor executor;  // for a waiter without an executor of its own
  std::mutex mutex;
  std::deque<Envelope> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
  // The receive that waits for an envelope; its number tells a late
  // cancellation of an earlier receive from one meant for it.
  std::optional<boost::asio::any_completion_handler<void(boost::system::error_code)>> waiter;
  std::uint64_t waits = 0;
};
}  // namespace detail

// The receiving end, used by one session at a time. Dropping it closes the
// channel for the sender: later sends fail.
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

  // Queues the envelope at once; fails with "channel closed" once the
  // receiving end is gone, dropping the envelope.
  boost::asio::awaitable<std::expected<void, std::string>> send(Envelope envelope) override;

 private:
  std::shared_ptr<detail::OutboundState> state_;
};

struct OutboundChannel {
  std::shared_ptr<ChannelWsSender> sender;
  OutboundReceiver receiver;
};

OutboundChannel make_outbound_channel(const boost::asio::any_io_executor& executor);

// For a program without a session: logs a warning and drops the envelope.
class NoopWsSender final : public WsSender {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> send(Envelope envelope) override;
};

}  // namespace qel_exec_proto
