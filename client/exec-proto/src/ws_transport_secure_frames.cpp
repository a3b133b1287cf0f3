#include "ws_transport_basic_connection_steps.hpp"

namespace qel_exec_proto::ws_transport_detail {

template asio::awaitable<WsTransport::Connection::ReadResult> BasicConnection<TlsWs>::read_message();
template asio::awaitable<std::expected<void, WsError>> BasicConnection<TlsWs>::send(WsOutgoing message);
template asio::awaitable<void> BasicConnection<TlsWs>::close_handshake();

}  // namespace qel_exec_proto::ws_transport_detail
