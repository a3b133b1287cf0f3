// The frames of an upgraded connection until its end.
#pragma once

#include <boost/beast/core/buffers_to_string.hpp>

#include "serve_ws.hpp"

namespace qel_fakes::serving {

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

// The TLS kind's instance has a unit of its own, whichever unit includes this.
extern template asio::awaitable<void> read_loop<TlsWs>(TlsWs& ws, std::size_t index, Journal& journal);

}  // namespace qel_fakes::serving
