#include "ws_transport_basic_connection_steps.hpp"

namespace qel_exec_proto::ws_transport_detail {

template asio::awaitable<WsTransport::Connection::ReadResult> BasicConnection<PlainWs>::read_message();

}  // namespace qel_exec_proto::ws_transport_detail
