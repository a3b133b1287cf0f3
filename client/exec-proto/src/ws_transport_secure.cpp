#include "ws_transport_basic_connection.hpp"

namespace qel_exec_proto::ws_transport_detail {

std::shared_ptr<WsTransport::Connection> make_tls_connection(const asio::any_io_executor& executor,
                                                             asio::ssl::context tls) {
  return std::make_shared<BasicConnection<TlsWs>>(executor, std::move(tls));
}

}  // namespace qel_exec_proto::ws_transport_detail
