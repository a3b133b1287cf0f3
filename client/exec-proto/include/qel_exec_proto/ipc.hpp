// The IPC router: connects an envelope from the window to the handler that
// serves its type, and builds the window's answer.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "qel_base/json.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_platform {
class Clock;
class Random;
}  // namespace qel_platform

namespace qel_exec_proto {

class IpcError {
 public:
  enum class Kind { NoHandler, InvalidPayload, HandlerFailed, UserDeclined, Coded, InvalidEnvelope };

  static IpcError no_handler(std::string type);
  static IpcError invalid_payload(std::string type, std::string detail);
  static IpcError handler_failed(std::string type, std::string detail);
  static IpcError user_declined(std::string type, std::string detail);
  // `code` is the handler's own error code, e.g. QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED.
  static IpcError coded(std::string type, std::string message, std::string code);
  static IpcError invalid_envelope(EnvelopeError error);

  Kind kind() const { return kind_; }
  // The request's message type (empty for InvalidEnvelope).
  const std::string& type() const { return type_; }
  // The detail of InvalidPayload/HandlerFailed/UserDeclined, the message of Coded.
  const std::string& detail() const { return detail_; }
  const std::optional<EnvelopeError>& envelope_error() const { return envelope_error_; }
  // QEL_E_INVALID_MESSAGE, QEL_E_INVALID_ARGS, QEL_E_INTERNAL, QEL_E_USER_DECLINED or Coded's own.
  std::string code() const;
  // The English display text.
  std::string text() const;

 private:
  IpcError(Kind kind, std::string type, std::string detail) : kind_(kind), type_(std::move(type)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string type_;
  std::string detail_;
  std::string code_;
  std::optional<EnvelopeError> envelope_error_;
};

struct IpcOutcome {
  struct Reply {
    Envelope envelope;
  };
  struct Ack {};
  struct Failure {
    IpcError error;
  };
  std::variant<Reply, Ack, Failure> value;

  static IpcOutcome reply(Envelope envelope) { return {Reply{std::move(envelope)}}; }
  static IpcOutcome ack() { return {Ack{}}; }
  static IpcOutcome failure(IpcError error) { return {Failure{std::move(error)}}; }
};

// Serves one message type. Handler objects are shared and may run several
// requests at once; each guards its own state.
class IpcHandler {
 public:
  virtual ~IpcHandler() = default;
  virtual boost::asio::awaitable<IpcOutcome> handle(const Envelope& request) const = 0;
};

class IpcRouter {
 public:
  // The clock times the dispatches.
  explicit IpcRouter(std::shared_ptr<const qel_platform::Clock> clock) : clock_(std::move(clock)) {}

  // The last registration of a type wins.
  boost::asio::awaitable<void> register_owned(std::string kind, std::shared_ptr<const IpcHandler> handler);
  // The outcome of the handler of the request's type (compared byte for
  // byte), or NoHandler.
  boost::asio::awaitable<IpcOutcome> dispatch(const Envelope& request) const;

 private:
  std::shared_ptr<const IpcHandler> lookup(const std::string& kind) const;

  std::shared_ptr<const qel_platform::Clock> clock_;
  // Held for the map operation only, never while a handler runs.
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<const IpcHandler>, std::less<>> handlers_;
};

// The "ipc_error" envelope that answers a failed request.
Envelope error_envelope(qel_platform::Clock& clock, qel_platform::Random& random, const Envelope& request,
                        const IpcError& error);

// The answer of the window's `ipc_send` command as JSON text:
// {"kind":"reply","envelope":…}, {"kind":"ack"} or {"kind":"error","envelope":…}.
// Fails with "QEL_E_INVALID_MESSAGE: invalid JSON: …" when `request` is not a
// decodable envelope; no handler runs then.
boost::asio::awaitable<std::expected<std::string, std::string>> ipc_send(const qel_base::json::Value& request,
                                                                         const IpcRouter& router,
                                                                         qel_platform::Clock& clock,
                                                                         qel_platform::Random& random);

}  // namespace qel_exec_proto
