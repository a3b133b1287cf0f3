/*
 * Builds the IPC errors and turns each into a stable code and a readable text. The factories pair
 * a kind with the fields that code() and text() later read for that kind, so a new kind needs a
 * factory and a case in both switches.
 */
#include <fmt/format.h>

#include "qel_exec_proto/ipc.hpp"

namespace qel_exec_proto {

IpcError IpcError::no_handler(std::string type) { return IpcError(Kind::NoHandler, std::move(type), {}); }

IpcError IpcError::invalid_payload(std::string type, std::string detail) {
  return IpcError(Kind::InvalidPayload, std::move(type), std::move(detail));
}

IpcError IpcError::handler_failed(std::string type, std::string detail) {
  return IpcError(Kind::HandlerFailed, std::move(type), std::move(detail));
}

IpcError IpcError::user_declined(std::string type, std::string detail) {
  return IpcError(Kind::UserDeclined, std::move(type), std::move(detail));
}

// The only kind whose code comes from the caller; text() then returns the message alone, without
// the type.
IpcError IpcError::coded(std::string type, std::string message, std::string code) {
  IpcError error(Kind::Coded, std::move(type), std::move(message));
  error.code_ = std::move(code);
  return error;
}

// Type and detail stay empty because text() takes its wording from the stored envelope error.
IpcError IpcError::invalid_envelope(EnvelopeError envelope_error) {
  IpcError error(Kind::InvalidEnvelope, {}, {});
  error.envelope_error_ = std::move(envelope_error);
  return error;
}

std::string IpcError::code() const {
  switch (kind_) {
    // An unknown message type and a malformed envelope share one code, so only text() tells them
    // apart.
    case Kind::NoHandler:
    case Kind::InvalidEnvelope:
      return "QEL_E_INVALID_MESSAGE";
    case Kind::InvalidPayload:
      return "QEL_E_INVALID_ARGS";
    case Kind::HandlerFailed:
      return "QEL_E_INTERNAL";
    case Kind::UserDeclined:
      return "QEL_E_USER_DECLINED";
    case Kind::Coded:
      return code_;
  }
  return {};
}

std::string IpcError::text() const {
  switch (kind_) {
    case Kind::NoHandler:
      return fmt::format("no handler registered for message type `{}`", type_);
    case Kind::InvalidPayload:
      return fmt::format("invalid payload for `{}`: {}", type_, detail_);
    case Kind::HandlerFailed:
      return fmt::format("handler `{}` failed: {}", type_, detail_);
    case Kind::UserDeclined:
      return fmt::format("user declined `{}`: {}", type_, detail_);
    case Kind::Coded:
      return detail_;
    case Kind::InvalidEnvelope:
      // The dereference relies on invalid_envelope having set envelope_error_ together with this
      // kind.
      return envelope_error_->text();
  }
  return {};
}

}  // namespace qel_exec_proto
