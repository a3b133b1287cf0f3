// The upgrade of a connection over one kind of stream.
#pragma once

#include <string_view>

#include "serve_ws.hpp"

namespace qel_fakes::serving {

// A close is read from ws.reason() because the payload does not carry the code: 1000 with "bye"
// becomes a Close frame with data "bye" and code 1000.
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
asio::awaitable<void> accept(WsPeer<Ws>& peer, const http::request<http::string_body>& request,
                             const ServeTarget& target) {
  Ws& ws = peer.ws();
  Journal& journal = target.journal;
  const std::size_t index = target.index;
  // Set before the accept so that no control frame is missed. It fires during the reads of
  // read_loop, so a ping between two fragments is recorded before their message.
  ws.control_callback([&journal, index, &ws](websocket::frame_type kind, std::string_view payload) {
    journal.add_frame(index, control_frame(ws, kind, payload));
  });
  if (auto [ec] = co_await ws.async_accept(request, use_tuple); ec) {
    journal.end(index);
    co_return;
  }
  // There is no suspension between this and answered(), so an action that waited for the answer
  // finds the peer upgraded once it runs on this thread.
  peer.mark_upgraded();
  journal.answered(index, record_of(request));
  // Marks the record as ended itself.
  co_await read_loop(ws, index, journal);
}

// The TLS kind's instance has a unit of its own, whichever unit includes this.
extern template asio::awaitable<void> accept<TlsWs>(WsPeer<TlsWs>& peer,
                                                    const http::request<http::string_body>& request,
                                                    const ServeTarget& target);

}  // namespace qel_fakes::serving
