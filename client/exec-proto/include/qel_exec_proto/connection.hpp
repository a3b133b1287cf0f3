// One connected session with the assistant service: hello, resumes, then
// inbound frames, outbound envelopes and the heartbeat until it ends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "qel_base/uuid.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_platform {
class Clock;
class Random;
}  // namespace qel_platform

namespace qel_exec_proto {

struct WsClientConfig;
class OutboundReceiver;
class ResumeTable;
class Timer;
class Transport;

// What the hooks learn about one frame.
struct FrameMeta {
  std::string type;
  std::uint64_t payload_size = 0;  // bytes of the whole frame text
  std::optional<qel_base::Uuid> msg_id;
  std::optional<qel_base::Uuid> session_id;
  std::optional<qel_base::Uuid> trace_id;
  friend bool operator==(const FrameMeta&, const FrameMeta&) = default;
};

FrameMeta frame_meta(const Envelope& envelope, std::uint64_t payload_size);

class WsHandlerError {
 public:
  WsHandlerError(std::string kind, std::string detail) : kind_(std::move(kind)), detail_(std::move(detail)) {}
  // "handler rejected envelope `<kind>`: <detail>".
  std::string text() const;

 private:
  std::string kind_;
  std::string detail_;
};

// Receives every decoded inbound envelope. The session awaits it before it
// reads the next frame.
class WsInboundHandler {
 public:
  virtual ~WsInboundHandler() = default;
  virtual boost::asio::awaitable<std::expected<void, WsHandlerError>> handle(Envelope envelope) = 0;
  // Sees the text of every frame before it is decoded; true when it has
  // answered the frame from the text alone, which is then neither decoded
  // nor handled. By default every frame is decoded.
  virtual boost::asio::awaitable<bool> answer_undecoded(const std::string& text);
};

// Observer of the client; each call is awaited before the client goes on.
class WsHooks {
 public:
  virtual ~WsHooks() = default;
  virtual boost::asio::awaitable<void> on_connected() = 0;
  virtual boost::asio::awaitable<void> on_disconnected(std::string reason) = 0;
  virtual boost::asio::awaitable<void> on_auth_rejected() = 0;
  virtual boost::asio::awaitable<void> on_frame_sent(FrameMeta meta) = 0;
  virtual boost::asio::awaitable<void> on_frame_received(FrameMeta meta) = 0;
};

struct SessionEnd {
  // Every sending end of the outbound channel is gone: the client stops.
  struct OutboundClosed {
    friend bool operator==(const OutboundClosed&, const OutboundClosed&) = default;
  };
  struct Ended {
    std::string reason;
    bool received_text = false;  // a text frame arrived, decodable or not
    friend bool operator==(const Ended&, const Ended&) = default;
  };
  std::variant<OutboundClosed, Ended> value;
  friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

// Everything a session borrows from the client for its lifetime. The
// transport is connected; outbound and hooks may be absent. The configured
// heartbeat interval must be greater than zero.
struct SessionInputs {
  const WsClientConfig& config;
  Transport& transport;
  ResumeTable& resume_table;
  OutboundReceiver* outbound;
  WsInboundHandler& handler;
  WsHooks* hooks;
  Timer& timer;
  qel_platform::Clock& clock;
  qel_platform::Random& random;
};

boost::asio::awaitable<SessionEnd> run_session(SessionInputs inputs);

}  // namespace qel_exec_proto
