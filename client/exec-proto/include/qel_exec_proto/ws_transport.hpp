// The WebSocket transport to the assistant service over Boost.Beast and
// OpenSSL, and the redaction of its connect errors.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "qel_exec_proto/transport.hpp"

namespace qel_exec_proto {

struct WsTransportLimits {
  // Name resolution, TCP connect, TLS handshake and upgrade together.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // How long close may spend flushing its close frame to a service that
  // stopped reading before the socket is closed regardless; close never
  // waits for the service's own close frame.
  std::chrono::milliseconds close_timeout{std::chrono::seconds(2)};
};

// The work of a transport runs on the executor of the coroutine that calls
// connect; that executor must not run handlers concurrently (an io_context
// run by one thread, or a strand).
class WsTransport final : public Transport {
 public:
  explicit WsTransport(WsTransportLimits limits = {});
  ~WsTransport() override;
  WsTransport(const WsTransport&) = delete;
  WsTransport& operator=(const WsTransport&) = delete;

  // ws:// is accepted for loopback hosts only, so that the access key never
  // travels in clear over a network; everything else must be wss://.
  boost::asio::awaitable<std::expected<void, WsConnectError>> connect(std::string url,
                                                                      std::string access_key) override;
  boost::asio::awaitable<std::expected<void, WsError>> send(WsOutgoing message) override;
  boost::asio::awaitable<std::expected<WsIncoming, WsError>> recv() override;
  boost::asio::awaitable<void> close() override;

  class Connection;

 private:
  WsTransportLimits limits_;
  std::shared_ptr<Connection> connection_;
};

// The text of a failed connect made fit for logs and hooks: a text with "%"
// anywhere is replaced whole (an encoded key could hide in it), an empty key
// hides the whole text, otherwise every occurrence of the key is replaced.
std::string redact_connect_error(std::string_view access_key, std::string_view text);

}  // namespace qel_exec_proto
