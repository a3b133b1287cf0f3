// The upgrade and the frames of one connection over either kind of stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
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

template <class Ws>
ReceivedFrame control_frame(Ws& ws, websocket::frame_type kind, std::string_view payload) {
  switch (kind) {
    case websocket::frame_type::ping:
      return {ReceivedFrame::Kind::Ping, std::string(payload), std::nullopt};
    case websocket::frame_type::pong:
      return {ReceivedFrame::Kind::Pong, std::string(payload), std::nullopt};
    case websocket::frame_type::close:
      break;
  }
  return {ReceivedFrame::Kind::Close, std::string(ws.reason().reason.data(), ws.reason().reason.size()),
          close_code_of(ws.reason())};
}

template <class Ws>
asio::awaitable<void> read_loop(Ws& ws, std::size_t index, Journal& journal) {
  ws.read_message_max(0);
  for (;;) {
    beast::flat_buffer message;
    auto [ec, n] = co_await ws.async_read(message, use_tuple);
    if (ec) break;
    journal.add_frame(index, {ws.got_text() ? ReceivedFrame::Kind::Text : ReceivedFrame::Kind::Binary,
                              beast::buffers_to_string(message.data()), std::nullopt});
  }
  journal.end(index);
}

template <class Ws>
asio::awaitable<void> serve_ws(WsPeer<Ws>& peer, const ServeTarget& target) {
  Ws& ws = peer.ws();
  Journal& journal = target.journal;
  const std::size_t index = target.index;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  if (auto [ec, n] = co_await http::async_read(ws.next_layer(), buffer, request, use_tuple); ec) {
    journal.end(index);
    co_return;
  }
  if (target.http_forward != 0 && !websocket::is_upgrade(request)) {
    journal.answered(index, record_of(request));
    co_await forward_http(ws.next_layer(), std::move(request), target.http_forward);
    peer.drop();
    journal.end(index);
    co_return;
  }
  if (target.reply.kind == HandshakeReply::Kind::Status) {
    http::response<http::string_body> response{static_cast<http::status>(target.reply.status), request.version()};
    response.body() = "refused by the fake service";
    response.keep_alive(false);
    response.prepare_payload();
    co_await http::async_write(ws.next_layer(), response, use_tuple);
    journal.answered(index, record_of(request));
    peer.drop();
    journal.end(index);
    co_return;
  }
  ws.control_callback([&journal, index, &ws](websocket::frame_type kind, std::string_view payload) {
    journal.add_frame(index, control_frame(ws, kind, payload));
  });
  if (auto [ec] = co_await ws.async_accept(request, use_tuple); ec) {
    journal.end(index);
    co_return;
  }
  peer.mark_upgraded();
  journal.answered(index, record_of(request));
  co_await read_loop(ws, index, journal);
}

}  // namespace qel_fakes::serving
