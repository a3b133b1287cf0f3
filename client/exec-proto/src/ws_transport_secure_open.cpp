#include "ws_transport_basic_connection_steps.hpp"

namespace qel_exec_proto::ws_transport_detail {

template asio::awaitable<std::expected<void, WsConnectError>> BasicConnection<TlsWs>::open(
    const ServiceTarget& target, const asio::ip::tcp::resolver::results_type& endpoints,
    const std::string& authorization, const Deadline& deadline);

}  // namespace qel_exec_proto::ws_transport_detail
