// The connection over one kind of stream, plain or TLS. Each kind is
// instantiated in a unit of its own, as Beast's WebSocket stream is the
// heaviest code of the build.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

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
                                                            const Deadline& deadline) override {
    auto& tcp = beast::get_lowest_layer(ws_);
    // The stream's own expiry covers connect and both handshakes: on expiry
    // Beast closes the socket and the pending step fails.
    tcp.expires_at(deadline.at);
    if (auto [ec, endpoint] = co_await tcp.async_connect(endpoints, use_tuple); ec) {
      co_return std::unexpected(connect_failure(ec, deadline));
    }
    if constexpr (secure) {
      auto& tls = ws_.next_layer().next_layer();
      if (auto checked = expect_peer_host(tls.native_handle(), target.host); !checked) {
        co_return std::unexpected(failed(checked.error()));
      }
      if (auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple); ec) {
        co_return std::unexpected(connect_failure(ec, deadline));
      }
    }
    ws_.read_message_max(max_message_bytes);
    ws_.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
      request.set(http::field::connection, "Upgrade");
      request.set(http::field::authorization, authorization);
    }));
    websocket::response_type response;
    auto [ec] = co_await ws_.async_handshake(response, target.host_header, target.resource, use_tuple);
    tcp.expires_never();
    if (ec) co_return std::unexpected(upgrade_failure(ec, response, deadline));
    ws_.next_layer().arm();
    co_return std::expected<void, WsConnectError>{};
  }

  asio::awaitable<std::expected<void, WsError>> send(WsOutgoing message) override {
    boost::system::error_code ec;
    if (auto* text = std::get_if<WsOutgoing::Text>(&message.value)) {
      ws_.text(true);
      std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(text->text), use_tuple);
    } else {
      std::tie(ec) = co_await ws_.async_ping({}, use_tuple);
    }
    if (ec) co_return std::unexpected(WsError(ec.message()));
    co_return std::expected<void, WsError>{};
  }

  asio::awaitable<void> close_handshake() override { co_await ws_.async_close(websocket::close_reason{}, use_tuple); }

  void drop() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 protected:
  asio::awaitable<ReadResult> read_message() override {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws_.async_read(buffer, use_tuple);
      if (is_plain_end(ec)) {
        const auto& reason = ws_.reason();
        co_return WsIncoming{WsIncoming::Closed{close_code_of(reason), std::string(reason.reason.data(), reason.reason.size())}};
      }
      if (ec == frame_too_large_error()) {
        // Like Beast at its message limit, give up the connection at once.
        drop();
        co_return std::unexpected(WsError(frame_too_large_text(*ws_.next_layer().refused())));
      }
      if (ec) co_return std::unexpected(WsError(ec.message()));
      if (ws_.got_text()) co_return WsIncoming{WsIncoming::Text{beast::buffers_to_string(buffer.data())}};
    }
  }

 private:
  std::optional<asio::ssl::context> tls_;  // outlives the stream that uses it
  Ws ws_;
};

}  // namespace qel_exec_proto::ws_transport_detail
