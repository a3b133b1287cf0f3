// The session client: keeps one connection to the assistant service alive,
// reconnecting after a growing, randomised delay.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_proto/backoff.hpp"
#include "qel_exec_proto/connection.hpp"
#include "qel_exec_proto/resume_table.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_exec_proto/transport.hpp"
#include "qel_exec_proto/ws_sender.hpp"

namespace qel_platform {
class Clock;
class Random;
}  // namespace qel_platform

namespace qel_exec_proto {

struct WsClientConfig {
  std::string url;  // ws:// or wss://
  std::string api_key;
  std::string client_role;
  std::string client_version;
  std::string protocol_version;
  std::chrono::nanoseconds heartbeat_interval{std::chrono::seconds{15}};  // must be > 0
  Backoff backoff;
};

class WsClientError {
 public:
  enum class Kind { AuthRejected, Codec };

  static WsClientError auth_rejected() { return WsClientError(Kind::AuthRejected, std::nullopt); }
  // An envelope the session could not turn into a frame or back.
  static WsClientError codec(EnvelopeError error) { return WsClientError(Kind::Codec, std::move(error)); }
  Kind kind() const { return kind_; }
  // "authentication rejected by server (HTTP 401)" or "codec error: <envelope error>".
  std::string text() const;

  friend bool operator==(const WsClientError&, const WsClientError&) = default;

 private:
  WsClientError(Kind kind, std::optional<EnvelopeError> envelope) : kind_(kind), envelope_(std::move(envelope)) {}
  Kind kind_;
  std::optional<EnvelopeError> envelope_;
};

// The access key travels only over TLS: plain ws:// is refused unless the host
// is loopback (127.0.0.0/8, ::1, localhost). Other faults of the URL are left
// to the transport's own checks. The transport calls this before it opens
// anything, so a refused URL sends nothing.
std::expected<void, std::string> check_service_url(std::string_view url);

// What the client uses besides its configuration; tests pass fakes.
struct WsClientDeps {
  std::shared_ptr<Transport> transport;  // without a connection; used by this client alone
  std::shared_ptr<Timer> timer;          // heartbeat and back-off waits
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;  // envelope ids
  std::unique_ptr<Jitter> jitter;                // back-off randomness
};

class WsClient {
 public:
  // Refuses a heartbeat interval that is not greater than zero.
  static std::expected<WsClient, std::string> create(WsClientConfig config, std::optional<OutboundReceiver> outbound,
                                                     WsClientDeps deps);

  // Replaces any earlier hooks.
  WsClient with_hooks(std::shared_ptr<WsHooks> hooks) &&;

  // The reconnect loop. Succeeds once the outbound channel has closed; fails
  // only when the service refuses the access key. Retries without limit.
  static boost::asio::awaitable<std::expected<void, WsClientError>> run(WsClient client,
                                                                        std::shared_ptr<WsInboundHandler> handler);

 private:
  WsClient(WsClientConfig config, std::optional<OutboundReceiver> outbound, WsClientDeps deps);

  WsClientConfig config_;
  std::shared_ptr<ResumeTable> resume_table_;
  std::optional<OutboundReceiver> outbound_;
  std::shared_ptr<WsHooks> hooks_;
  WsClientDeps deps_;
};

}  // namespace qel_exec_proto
