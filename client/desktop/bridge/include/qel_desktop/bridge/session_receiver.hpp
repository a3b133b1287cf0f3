// The inbound road of the session: the reverse unmasking puts real values
// back, then the bridge routes the envelope.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "qel_desktop/bridge/bridge.hpp"
#include "qel_exec_core/anonymizer/contour_reverse_layer.hpp"

namespace qel_desktop::bridge {

class SessionReceiver final : public qel_exec_proto::WsInboundHandler {
 public:
  // `blocking` runs the registration of restored values with the log mask.
  SessionReceiver(std::shared_ptr<Bridge> bridge, const boost::asio::any_io_executor& blocking);

  // Never rejects: a call whose mask could not be built is answered by the bridge.
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle(
      qel_exec_proto::Envelope envelope) override;

 private:
  std::shared_ptr<Bridge> bridge_;
  qel_exec_core::anonymizer::contour_reverse::ReverseContour contour_;
};

}  // namespace qel_desktop::bridge
