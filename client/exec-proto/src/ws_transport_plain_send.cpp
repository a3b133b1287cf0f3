#include "ws_transport_basic_connection_steps.hpp"

namespace qel_exec_proto::ws_transport_detail {

template asio::awaitable<std::expected<void, WsError>> BasicConnection<PlainWs>::send(WsOutgoing message);
template asio::awaitable<void> BasicConnection<PlainWs>::close_handshake();

}  // namespace qel_exec_proto::ws_transport_detail
