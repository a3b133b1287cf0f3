// The answers to the upgrade request over one kind of stream.
#pragma once

#include <string_view>

#include "serve_ws.hpp"

namespace qel_fakes::serving {

// Ping and pong carry their data in the payload; for a close, both reason and code come from the
// stream, and a missing code becomes nullopt.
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
asio::awaitable<void> refuse(WsPeer<Ws>& peer, const http::request<http::string_body>& request,
                             const ServeTarget& target) {
  http::response<http::string_body> response{static_cast<http::status>(target.reply.status), request.version()};
  response.body() = "refused by the fake service";
  response.keep_alive(false);
  // Sets Content-Length from the body, here 27, so it has to follow the body's assignment.
  response.prepare_payload();
  // Written to the layer below the WebSocket stream, as no upgrade took place. The write's error
  // is not looked at, so the request is recorded as answered even if the client has gone.
  co_await http::async_write(peer.ws().next_layer(), response, use_tuple);
  target.journal.answered(target.index, record_of(request));
  // Closed before the end is recorded, so a test woken by wait_for_end finds the socket already
  // closed on this side.
  peer.drop();
  target.journal.end(target.index);
}

template <class Ws>
asio::awaitable<void> accept(WsPeer<Ws>& peer, const http::request<http::string_body>& request,
                             const ServeTarget& target) {
  Ws& ws = peer.ws();
  Journal& journal = target.journal;
  const std::size_t index = target.index;
  ws.control_callback([&journal, index, &ws](websocket::frame_type kind, std::string_view payload) {
    journal.add_frame(index, control_frame(ws, kind, payload));
  });
  // The request was already read from the stream, so it is passed in instead of being read again.
  // On failure the record ends unanswered.
  if (auto [ec] = co_await ws.async_accept(request, use_tuple); ec) {
    journal.end(index);
    co_return;
  }
  peer.mark_upgraded();
  journal.answered(index, record_of(request));
  co_await read_loop(ws, index, journal);
}

}  // namespace qel_fakes::serving
