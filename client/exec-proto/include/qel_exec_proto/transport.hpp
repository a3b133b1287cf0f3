// The WebSocket connection as the session sees it: one connection at a time,
// client side, reduced to the few cases the session tells apart.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace qel_exec_proto {

// What `send` consumes.
struct WsOutgoing {
  struct Text {
    std::string text;  // one text message
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Ping {  // a ping frame with an empty payload
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  std::variant<Text, Ping> value;
  friend bool operator==(const WsOutgoing&, const WsOutgoing&) = default;
};

// What `recv` yields.
struct WsIncoming {
  struct Text {
    std::string text;  // the content of one text message
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Closed {
    std::optional<std::uint16_t> code;  // the service's close code, if it sent a frame
    std::string reason;                 // empty when there was none
    friend bool operator==(const Closed&, const Closed&) = default;
  };
  std::variant<Text, Closed> value;
  friend bool operator==(const WsIncoming&, const WsIncoming&) = default;
};

// The failure of `connect`.
struct WsConnectError {
  struct AuthRejected {  // HTTP 401 on the upgrade
    friend bool operator==(const AuthRejected&, const AuthRejected&) = default;
  };
  struct Failed {
    std::string text;  // may contain the URL or the access key: redact before logging
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<AuthRejected, Failed> value;
  friend bool operator==(const WsConnectError&, const WsConnectError&) = default;
};

// Error results of `send` and `recv` are owned texts ("not connected", the
// client's own error text, "pong send: ...").
using WsError = std::string;

// Holds at most one connection. Whoever owns it performs one operation at a
// time; the implementation needs no lock.
//
// Calling order: connect, then send and recv in any order and number, then
// close. connect on a connected transport replaces the connection on success
// and keeps it on failure; send/recv without a connection fail with
// "not connected"; close cannot fail and leaves no connection behind.
//
// recv must be cancellation-safe: the session waits on recv together with
// other events and abandons it (terminal cancellation of the awaiting
// coroutine) when another event comes first. An abandoned recv either throws
// boost::system::system_error (operation_aborted), keeping everything it had
// read for the next recv, or completes normally, in which case the caller
// keeps its result. It never drops data, and a ping read before the
// abandonment is still answered with a pong on a later write.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual boost::asio::awaitable<std::expected<void, WsConnectError>> connect(std::string url,
                                                                              std::string access_key) = 0;
  // The value is consumed also on failure.
  virtual boost::asio::awaitable<std::expected<void, WsError>> send(WsOutgoing message) = 0;
  virtual boost::asio::awaitable<std::expected<WsIncoming, WsError>> recv() = 0;
  virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace qel_exec_proto
