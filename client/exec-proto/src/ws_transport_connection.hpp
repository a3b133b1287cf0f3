// One open WebSocket connection of the transport, plain or TLS.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "qel_exec_proto/ws_transport.hpp"
#include "ws_frame_limit.hpp"
#include "ws_transport_target.hpp"

namespace qel_exec_proto {

namespace ws_transport_detail {

inline constexpr std::size_t max_message_bytes = 64u << 20;

// The shared limit of the connect steps.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds length;

  bool passed() const { return std::chrono::steady_clock::now() >= at; }
  std::string timed_out_text() const;
};

}  // namespace ws_transport_detail

class WsTransport::Connection : public std::enable_shared_from_this<Connection> {
 public:
  using ReadResult = std::expected<WsIncoming, WsError>;

  explicit Connection(const boost::asio::any_io_executor& executor)
      : wake_(executor, boost::asio::steady_timer::time_point::max()) {}
  virtual ~Connection() = default;

  // The next text or end of the connection. An abandoned call leaves its
  // read running; the next call takes that read's result (see recv).
  boost::asio::awaitable<ReadResult> recv();

  virtual boost::asio::awaitable<std::expected<void, WsConnectError>> open(
      const ws_transport_detail::ServiceTarget& target,
      const boost::asio::ip::tcp::resolver::results_type& endpoints, const std::string& authorization,
      const ws_transport_detail::Deadline& deadline) = 0;
  virtual boost::asio::awaitable<std::expected<void, WsError>> send(WsOutgoing message) = 0;
  // Sends a close frame without code and waits for the closing handshake;
  // errors are of no interest.
  virtual boost::asio::awaitable<void> close_handshake() = 0;
  // Closes the socket at once; a read still running ends with it.
  virtual void drop() = 0;

 protected:
  // Reads until a text message or the end; binary messages are skipped and
  // pings are answered by Beast inside the read.
  virtual boost::asio::awaitable<ReadResult> read_message() = 0;

 private:
  boost::asio::steady_timer wake_;  // never expires; cancelled when a read has finished
  std::optional<ReadResult> ready_;
  bool reading_ = false;
  bool ended_ = false;
};

namespace ws_transport_detail {

using PlainWs = boost::beast::websocket::stream<FrameLimitStream<boost::beast::tcp_stream>>;
using TlsWs =
    boost::beast::websocket::stream<FrameLimitStream<boost::beast::ssl_stream<boost::beast::tcp_stream>>>;

std::shared_ptr<WsTransport::Connection> make_plain_connection(const boost::asio::any_io_executor& executor);
std::shared_ptr<WsTransport::Connection> make_tls_connection(const boost::asio::any_io_executor& executor,
                                                             boost::asio::ssl::context tls);

}  // namespace ws_transport_detail

}  // namespace qel_exec_proto
