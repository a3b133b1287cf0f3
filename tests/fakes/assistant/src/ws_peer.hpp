// An upgraded connection of the fake service over one kind of stream.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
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

  // Defined in ws_peer_actions.hpp.
  boost::asio::awaitable<bool> perform(Action action) override;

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
                                            boost::system::error_code& ec);

  Ws ws_;
  bool upgraded_ = false;
};

}  // namespace qel_fakes
