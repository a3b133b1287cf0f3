// The inbound road of the session: the reverse unmasking puts real values
// back, then the bridge routes the envelope. The unmasking of a large call
// takes long, so it runs on a worker of its own, one envelope after another
// in the order they came, while the session loop goes on reading frames,
// pinging and sending what the window sends.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "qel_desktop/bridge/bridge.hpp"
#include "qel_exec_core/anonymizer/contour_reverse_layer.hpp"

namespace qel_desktop::bridge {

class SessionReceiver final : public qel_exec_proto::WsInboundHandler {
 public:
  // Envelopes beyond this many, or beyond kWaitingBytes of other envelopes
  // than tool calls (which the bridge's budget holds), hold up the session
  // loop until the worker has caught up.
  static constexpr std::size_t kWaitingEnvelopes = 64;
  static constexpr std::size_t kWaitingBytes = std::size_t{64} << 20;

  // The worker runs on `blocking`, which also runs the registration of
  // restored values with the log mask.
  SessionReceiver(std::shared_ptr<Bridge> bridge, const boost::asio::any_io_executor& blocking);
  ~SessionReceiver() override;
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;

  // Never rejects: a call whose mask could not be built is answered by the bridge.
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle(
      qel_exec_proto::Envelope envelope) override;

  boost::asio::awaitable<bool> answer_undecoded(const std::string& text) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qel_desktop::bridge
