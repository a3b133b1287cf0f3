// An upgraded connection of the fake service over one kind of stream.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "peer.hpp"

namespace qel_fakes {

using PlainWs = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using TlsWs = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

template <class Ws>
class WsPeer final : public Peer, public std::enable_shared_from_this<WsPeer<Ws>> {
 public:
  template <class... Args>
  explicit WsPeer(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  Ws& ws() { return ws_; }
  void mark_upgraded() { upgraded_ = true; }

  boost::asio::awaitable<bool> perform(Action action) override {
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

  void drop() override {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  static boost::beast::websocket::close_reason close_reason(const Action& action) {
    boost::beast::websocket::close_reason reason;
    if (action.close_code) {
      reason.code = *action.close_code;
      reason.reason.assign(action.data.data(), action.data.size());
    }
    return reason;
  }

  // One frame per fragment: Beast would otherwise cut frames of its own size.
  boost::asio::awaitable<void> write_frames(bool text, const std::vector<std::string>& fragments,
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

  Ws ws_;
  bool upgraded_ = false;
};

}  // namespace qel_fakes
