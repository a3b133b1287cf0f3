// The plain kind is the lighter one: all of its connection is instantiated
// here.
#include "serve_ws_accept.hpp"
#include "serve_ws_frames.hpp"
#include "ws_peer_actions.hpp"

namespace qel_fakes {

boost::asio::awaitable<void> serve_plain(boost::asio::ip::tcp::socket socket, ServeTarget target) {
  auto peer = std::make_shared<WsPeer<PlainWs>>(std::move(socket));
  target.peers[target.index] = peer;
  co_await serving::serve_ws(*peer, target);
}

}  // namespace qel_fakes
