// Serving one accepted connection: the upgrade as scripted, then the frames
// until the end. Plain and TLS connections are compiled apart, as each
// instantiates Beast's WebSocket stream in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "journal.hpp"
#include "peer.hpp"
#include "qel_fakes/fake_assistant.hpp"

namespace qel_fakes {

// Only on the service's thread; the connection's peer goes to peers[index]
// before the upgrade, so that the test thread can drop it at any point.
struct ServeTarget {
  std::size_t index;
  HandshakeReply reply;
  Journal& journal;
  std::vector<std::shared_ptr<Peer>>& peers;
  // Where a request that is no upgrade is passed on; 0: nowhere.
  std::uint16_t http_forward = 0;
};

boost::asio::awaitable<void> serve_plain(boost::asio::ip::tcp::socket socket, ServeTarget target);
boost::asio::awaitable<void> serve_tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                                       ServeTarget target);

}  // namespace qel_fakes
