// The steps of a connection over one kind of stream. Included only by the
// units that instantiate them.
#pragma once

#include <array>
#include <tuple>

#include <openssl/rand.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "ws_transport_basic_connection.hpp"

namespace qel_exec_proto::ws_transport_detail {

template <class Ws>
asio::awaitable<std::expected<void, WsConnectError>> BasicConnection<Ws>::open(
    const ServiceTarget& target, const asio::ip::tcp::resolver::results_type& endpoints,
    const std::string& authorization, const Deadline& deadline) {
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

template <class Ws>
asio::awaitable<std::expected<void, WsError>> BasicConnection<Ws>::send(WsOutgoing message) {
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

// Beast's own close waits for the service's close frame; ours only sends and
// flushes a client close frame (masked, no payload) below the WebSocket layer,
// so a service that never answers costs nothing. The mask key is random as a
// client's must be, although an empty payload leaves nothing to mask.
template <class Ws>
asio::awaitable<void> BasicConnection<Ws>::close_handshake() {
  std::array<unsigned char, 6> frame{0x88, 0x80, 0, 0, 0, 0};
  RAND_bytes(frame.data() + 2, 4);
  co_await asio::async_write(ws_.next_layer(), asio::buffer(frame), use_tuple);
}

template <class Ws>
asio::awaitable<WsTransport::Connection::ReadResult> BasicConnection<Ws>::read_message() {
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

// The TLS kind's steps have units of their own, whichever unit includes this.
extern template asio::awaitable<std::expected<void, WsConnectError>> BasicConnection<TlsWs>::open(
    const ServiceTarget& target, const asio::ip::tcp::resolver::results_type& endpoints,
    const std::string& authorization, const Deadline& deadline);
extern template asio::awaitable<WsTransport::Connection::ReadResult> BasicConnection<TlsWs>::read_message();
extern template asio::awaitable<std::expected<void, WsError>> BasicConnection<TlsWs>::send(WsOutgoing message);
extern template asio::awaitable<void> BasicConnection<TlsWs>::close_handshake();

}  // namespace qel_exec_proto::ws_transport_detail
