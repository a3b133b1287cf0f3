#include "qel_desktop/session_plug.hpp"

#include "qel_observability/log.hpp"

namespace qel_desktop {
namespace {

// PENDING(session bridge): replaced by the bridge's receiver once
// qel_desktop_bridge is linked; until then inbound envelopes are only logged.
class UnroutedReceiver final : public qel_exec_proto::WsInboundHandler {
 public:
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle(
      qel_exec_proto::Envelope envelope) override {
    qel_observability::info("qel::ws", "ws_runtime: inbound envelope not routed", {{"kind", envelope.type}});
    co_return std::expected<void, qel_exec_proto::WsHandlerError>{};
  }
};

}  // namespace

SessionPlugFactory session_plug() {
  return [](const SessionPlugInputs&) { return SessionPlug{std::make_shared<UnroutedReceiver>(), nullptr}; };
}

}  // namespace qel_desktop
