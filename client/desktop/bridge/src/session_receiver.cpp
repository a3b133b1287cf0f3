#include "qel_desktop/bridge/session_receiver.hpp"

namespace qel_desktop::bridge {

namespace {

qel_exec_core::anonymizer::contour_reverse::ReverseContour::Handles handles_of(Bridge& bridge,
                                                                               const boost::asio::any_io_executor& blocking) {
  const BridgeContext& context = bridge.context();
  return {*context.db, *context.events, *context.clock, blocking, bridge};
}

}  // namespace

SessionReceiver::SessionReceiver(std::shared_ptr<Bridge> bridge, const boost::asio::any_io_executor& blocking)
    : bridge_(std::move(bridge)), contour_(handles_of(*bridge_, blocking)) {}

boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> SessionReceiver::handle(
    qel_exec_proto::Envelope envelope) {
  const bool refused = co_await bridge_->refuse_oversized(envelope);
  if (refused) co_return std::expected<void, qel_exec_proto::WsHandlerError>{};
  co_await contour_.handle_inbound(std::move(envelope));
  co_return std::expected<void, qel_exec_proto::WsHandlerError>{};
}

}  // namespace qel_desktop::bridge
