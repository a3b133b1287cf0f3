// The connection over one kind of stream, plain or TLS. Beast's WebSocket
// stream is the heaviest code of the build, so the steps of a connection are
// defined apart (ws_transport_basic_connection_steps.hpp): the TLS kind's are
// instantiated in units of their own that compile side by side
// (ws_transport_secure_open.cpp, ws_transport_secure_frames.cpp), the plain
// kind's with its connection (ws_transport_plain.cpp).
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ws_transport_connection.hpp"
#include "ws_transport_tls.hpp"

namespace qel_exec_proto::ws_transport_detail {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

std::optional<std::uint16_t> close_code_of(const boost::beast::websocket::close_reason& reason);
// The ends of a connection that are no error: the service's close frame, or
// the stream ending (TCP FIN, or TLS without close_notify).
bool is_plain_end(const boost::system::error_code& ec);
WsConnectError failed(std::string text);
WsConnectError connect_failure(const boost::system::error_code& ec, const Deadline& deadline);
WsConnectError upgrade_failure(const boost::system::error_code& ec,
                               const boost::beast::websocket::response_type& response, const Deadline& deadline);

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

template <class Ws>
class BasicConnection final : public WsTransport::Connection {
  static constexpr bool secure = std::is_same_v<Ws, TlsWs>;

 public:
  explicit BasicConnection(const asio::any_io_executor& executor)
    requires(!secure)
      : Connection(executor), ws_(executor) {}

  BasicConnection(const asio::any_io_executor& executor, asio::ssl::context tls)
    requires(secure)
      : Connection(executor), tls_(std::move(tls)), ws_(executor, *tls_) {}

  asio::awaitable<std::expected<void, WsConnectError>> open(const ServiceTarget& target,
                                                            const asio::ip::tcp::resolver::results_type& endpoints,
                                                            const std::string& authorization,
                                                            const Deadline& deadline) override;
  asio::awaitable<std::expected<void, WsError>> send(WsOutgoing message) override;
  asio::awaitable<void> close_handshake() override;

  void drop() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 protected:
  asio::awaitable<ReadResult> read_message() override;

 private:
  std::optional<asio::ssl::context> tls_;  // outlives the stream that uses it
  Ws ws_;
};

}  // namespace qel_exec_proto::ws_transport_detail
