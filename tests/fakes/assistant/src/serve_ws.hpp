// The upgrade and the frames of one connection over either kind of stream.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "forward_http.hpp"
#include "serve.hpp"
#include "ws_peer.hpp"

namespace qel_fakes::serving {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

UpgradeRequest record_of(const http::request<http::string_body>& request);
std::optional<std::uint16_t> close_code_of(const websocket::close_reason& reason);

// The frames until the end; defined in serve_ws_frames.hpp and instantiated
// apart for TLS (serve_tls_frames.cpp).
template <class Ws>
asio::awaitable<void> read_loop(Ws& ws, std::size_t index, Journal& journal);

// The upgrade and then the frames until the end; defined in
// serve_ws_accept.hpp and instantiated apart for TLS (serve_tls_accept.cpp).
template <class Ws>
asio::awaitable<void> accept(WsPeer<Ws>& peer, const http::request<http::string_body>& request,
                             const ServeTarget& target);

// The refusal with the scripted status.
template <class Ws>
asio::awaitable<void> refuse(WsPeer<Ws>& peer, const http::request<http::string_body>& request,
                             const ServeTarget& target) {
  http::response<http::string_body> response{static_cast<http::status>(target.reply.status), request.version()};
  response.body() = "refused by the fake service";
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(peer.ws().next_layer(), response, use_tuple);
  target.journal.answered(target.index, record_of(request));
  peer.drop();
  target.journal.end(target.index);
}

template <class Ws>
asio::awaitable<void> serve_ws(WsPeer<Ws>& peer, const ServeTarget& target) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  if (auto [ec, n] = co_await http::async_read(peer.ws().next_layer(), buffer, request, use_tuple); ec) {
    target.journal.end(target.index);
    co_return;
  }
  if (target.http_forward != 0 && !websocket::is_upgrade(request)) {
    target.journal.answered(target.index, record_of(request));
    co_await forward_http(peer.ws().next_layer(), std::move(request), target.http_forward);
    peer.drop();
    target.journal.end(target.index);
    co_return;
  }
  if (target.reply.kind == HandshakeReply::Kind::Status) {
    co_await refuse(peer, request, target);
  } else {
    co_await accept(peer, request, target);
  }
}

}  // namespace qel_fakes::serving
