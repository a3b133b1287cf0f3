/*
 * Serves a TLS connection: stores its peer, does the server's handshake, then hands over to
 * serve_ws.
 */
#include <boost/asio/ssl/stream_base.hpp>

#include "serve_ws.hpp"

namespace qel_fakes {

boost::asio::awaitable<void> serve_tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                                       ServeTarget target) {
  auto peer = std::make_shared<WsPeer<TlsWs>>(std::move(socket), tls);
  target.peers[target.index] = peer;
  auto [ec] = co_await peer->ws().next_layer().async_handshake(boost::asio::ssl::stream_base::server,
                                                               serving::use_tuple);
  // No HTTP request was read, so the record ends without being marked answered.
  if (ec) {
    target.journal.end(target.index);
    co_return;
  }
  co_await serving::serve_ws(*peer, target);
}

}  // namespace qel_fakes
