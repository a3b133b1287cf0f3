// The session client's receiver: every envelope of the service is booked,
// classified and shown in the window at once, while the service's tool
// calls queue for one worker that answers them one at a time, in order. The
// session loop therefore keeps reading frames, pinging and sending queued
// envelopes while a tool call runs.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_desktop/bridge/bridge_context.hpp"
#include "qel_exec_proto/connection.hpp"
#include "qel_exec_proto/ws_client.hpp"

namespace qel_desktop::bridge {

class Bridge final : public qel_exec_proto::WsInboundHandler {
 public:
  // Tool calls that arrive while this many wait are answered at once with
  // the busy error.
  static constexpr std::size_t kQueuedCalls = 64;
  // Calls whose arguments weigh more are refused; queued calls together hold
  // at most kQueuedArgumentBytes, beyond which a call is answered busy.
  static constexpr std::size_t kCallArgumentBytes = std::size_t{16} << 20;
  static constexpr std::size_t kQueuedArgumentBytes = std::size_t{64} << 20;
  // A frame of another type that weighs more is dropped undecoded.
  static constexpr std::size_t kMessageBytes = std::size_t{16} << 20;

  // The worker runs on `executor` until the bridge is gone.
  static std::shared_ptr<Bridge> create(BridgeContext context, const boost::asio::any_io_executor& executor);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The envelope of a frame with no unmasking to wait for: admit(), then
  // route() with what the service sent in the clear. Never rejects an
  // envelope.
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle(
      qel_exec_proto::Envelope envelope) override;

  // Weighs every frame from its text, before anything decodes it, as its
  // decoded value would weigh (see argument_bytes); true when the frame is
  // over the limit of its type, or no JSON, and so not to be decoded. A tool
  // call over kCallArgumentBytes is answered at once, an assistant_message
  // over kMessageBytes leaves a line in the chat, any other frame over it is
  // only logged.
  boost::asio::awaitable<bool> answer_undecoded(const std::string& text) override;

  // Takes a tool call's weight from the queue's budget as soon as it
  // arrives, so that calls waiting to be unmasked count as well; a call
  // too heavy, or without room, is answered at once and gets none. Every
  // other envelope holds nothing: 0.
  boost::asio::awaitable<std::optional<std::size_t>> admit(const qel_exec_proto::Envelope& envelope);

  // Acts on an admitted envelope, which holds `held` bytes of the budget
  // until its call is served or answered; `clear` is what
  // clear_text::sent_clear found in it before it was unmasked.
  boost::asio::awaitable<void> route(qel_exec_proto::Envelope envelope, std::size_t held,
                                     SentClear clear);

  const BridgeContext& context() const;

  struct State;

 private:
  explicit Bridge(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Runs the session client's loop to its end and logs how it ended.
boost::asio::awaitable<void> run_session_loop(qel_exec_proto::WsClient client,
                                              std::shared_ptr<qel_exec_proto::WsInboundHandler> receiver);

}  // namespace qel_desktop::bridge
