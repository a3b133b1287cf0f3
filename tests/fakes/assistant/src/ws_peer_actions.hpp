// The actions of an upgraded connection. Beast's WebSocket stream is the
// heaviest code of the build, so the TLS kind's are instantiated in a unit of
// their own (serve_tls_actions.cpp).
#pragma once

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ws_peer.hpp"

namespace qel_fakes {

template <class Ws>
boost::asio::awaitable<bool> WsPeer<Ws>::perform(Action action) {
  namespace websocket = boost::beast::websocket;
  if (!upgraded_) co_return false;
  boost::system::error_code ec;
  auto token = boost::asio::redirect_error(boost::asio::use_awaitable, ec);
  switch (action.kind) {
    case Action::Kind::Text:
    case Action::Kind::Binary:
      ws_.text(action.kind == Action::Kind::Text);
      co_await ws_.async_write(boost::asio::buffer(action.data), token);
      break;
    case Action::Kind::TextFrames:
    case Action::Kind::BinaryFrames:
      co_await write_frames(action.kind == Action::Kind::TextFrames, action.fragments, ec);
      break;
    case Action::Kind::Ping:
      co_await ws_.async_ping(websocket::ping_data(action.data.data(), action.data.size()), token);
      break;
    case Action::Kind::Pong:
      co_await ws_.async_pong(websocket::ping_data(action.data.data(), action.data.size()), token);
      break;
    case Action::Kind::Close:
      // Not awaited: the close completes only when the client answers it.
      ws_.async_close(close_reason(action), [self = this->shared_from_this()](boost::system::error_code) {});
      break;
  }
  co_return !ec;
}

template <class Ws>
boost::asio::awaitable<void> WsPeer<Ws>::write_frames(bool text, const std::vector<std::string>& fragments,
                                                      boost::system::error_code& ec) {
  auto token = boost::asio::redirect_error(boost::asio::use_awaitable, ec);
  ws_.text(text);
  ws_.auto_fragment(false);
  for (std::size_t i = 0; i < fragments.size() && !ec; ++i) {
    const bool last = i + 1 == fragments.size();
    const auto fragment = boost::asio::buffer(fragments[i]);
    co_await ws_.async_write_some(last, fragment, token);
  }
  ws_.auto_fragment(true);
}

// The TLS kind's instance has a unit of its own, whichever unit includes this.
extern template boost::asio::awaitable<bool> WsPeer<TlsWs>::perform(Action action);

}  // namespace qel_fakes
