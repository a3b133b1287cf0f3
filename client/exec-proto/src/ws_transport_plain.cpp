// The plain kind is the lighter one: its steps are instantiated here, with
// the connection itself.
#include "ws_transport_basic_connection_steps.hpp"

namespace qel_exec_proto::ws_transport_detail {

std::shared_ptr<WsTransport::Connection> make_plain_connection(const asio::any_io_executor& executor) {
  return std::make_shared<BasicConnection<PlainWs>>(executor);
}

}  // namespace qel_exec_proto::ws_transport_detail
