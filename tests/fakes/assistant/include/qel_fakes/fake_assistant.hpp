// A scripted assistant service: a WebSocket server on 127.0.0.1 at an
// ephemeral port, plain or TLS, running on a thread of its own.
//
// Tests drive it synchronously: script how the next upgrade requests are
// answered, wait for connections and frames, then make a connection send,
// ping, close or drop. Connections are numbered from 0 in accept order.
// Waits end after a generous bound so that a broken client fails the test
// instead of hanging it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_fakes {

class TestPki;

// How the service answers one upgrade request.
struct HandshakeReply {
  enum class Kind { Upgrade, Status, Stall };
  Kind kind = Kind::Upgrade;
  unsigned status = 101;

  static HandshakeReply upgrade() { return {}; }
  // A plain HTTP response with this status instead of the upgrade.
  static HandshakeReply http_status(unsigned status) { return {Kind::Status, status}; }
  // Accept the TCP connection and never answer (nor do the TLS handshake).
  static HandshakeReply stall() { return {Kind::Stall, 0}; }
};

struct ReceivedFrame {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  // Message content, control payload, or close reason.
  std::string data;
  // Close frames only; nullopt for a close without a status code.
  std::optional<std::uint16_t> close_code;

  friend bool operator==(const ReceivedFrame&, const ReceivedFrame&) = default;
};

struct UpgradeRequest {
  std::string target;
  // Every header in the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

class FakeAssistant {
 public:
  // A plain ws:// service.
  FakeAssistant();
  // A wss:// service presenting the server certificate of `pki`.
  explicit FakeAssistant(const TestPki& pki);
  ~FakeAssistant();
  FakeAssistant(const FakeAssistant&) = delete;
  FakeAssistant& operator=(const FakeAssistant&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>/ws" or "wss://localhost:<port>/ws".
  std::string url() const;

  // The answer for connections once the queued replies are used up (Upgrade at first).
  void set_default_reply(HandshakeReply reply);
  // Answers for the next connections, one each, in order.
  void queue_replies(std::vector<HandshakeReply> replies);
  // Later requests that are no upgrade go to the HTTP server at
  // 127.0.0.1:port and its answer back; such a connection takes a number too.
  void forward_http(std::uint16_t port);

  // Wait until at least n TCP connections were accepted.
  bool wait_for_connections(std::size_t n);
  // Wait until the connection was upgraded (or refused); false on a stall.
  bool wait_for_request(std::size_t connection);
  // Wait until the connection has recorded at least n frames.
  bool wait_for_frames(std::size_t connection, std::size_t n);
  // Wait until the client's side of the connection has ended.
  bool wait_for_end(std::size_t connection);

  std::size_t connection_count() const;
  UpgradeRequest request(std::size_t connection) const;
  std::vector<ReceivedFrame> frames(std::size_t connection) const;
  // Texts received on the connection, in order.
  std::vector<std::string> texts(std::size_t connection) const;

  // Actions on an upgraded connection; each first waits for the upgrade and
  // returns once its frame is written (a close: once it is started), false
  // when the connection was not upgraded or the write failed.
  bool send_text(std::size_t connection, std::string text);
  bool send_binary(std::size_t connection, std::string data);
  // One message written as exactly these frames, one per fragment (send_text
  // and send_binary leave the frame size to Beast).
  bool send_text_frames(std::size_t connection, std::vector<std::string> fragments);
  bool send_binary_frames(std::size_t connection, std::vector<std::string> fragments);
  bool send_ping(std::size_t connection, std::string payload);
  bool send_pong(std::size_t connection, std::string payload);
  // A close frame; nullopt sends one without a status code.
  bool close(std::size_t connection, std::optional<std::uint16_t> code, std::string reason = {});
  // Closes the socket at once: no close frame, no TLS close_notify.
  void drop(std::size_t connection);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel_fakes
