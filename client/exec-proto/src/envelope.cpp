/*
 * Converts envelopes between JSON and the Envelope struct and builds new ones. Both decoders go
 * through the record description and wrap, which turns a decode failure into an EnvelopeError. For
 * output, to_text writes the frame text directly, while serialize builds a JSON tree for callers
 * that embed the envelope in something else. new_message starts an exchange and reply_to continues
 * one; both draw a fresh msg_id and stamp the current time.
 */
#include "qel_exec_proto/envelope.hpp"

#include <array>
#include <cstdint>

#include "qel_base/records.hpp"
#include "qel_base/time.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_proto {

// Members in wire order; the array form takes them in this order too.
constexpr auto qel_record(qel_base::records::Tag<Envelope>) {
  using namespace qel_base::records;
  return struct_record<Envelope>("Envelope", required("msg_id", &Envelope::msg_id), required("type", &Envelope::type),
                                 optional("session_id", &Envelope::session_id),
                                 required("trace_id", &Envelope::trace_id),
                                 optional("in_reply_to", &Envelope::in_reply_to), required("ts", &Envelope::ts),
                                 required("payload", &Envelope::payload));
}

namespace {

namespace json = qel_base::json;

// Duplicate names are refused for the envelope's own members only; inside
// the payload the last one wins.
constexpr json::ReadOptions kFrameOptions{.max_depth = 127, .refuse_duplicates = false};

// Quotes are added without escaping, which is enough because a UUID's text has only hex digits and
// hyphens. Free text such as type and ts goes through append_string instead.
void append_uuid(std::string& out, const qel_base::Uuid& uuid) {
  out += '"';
  out += uuid.to_string();
  out += '"';
}

// An absent id is written as an explicit null, so the member is present in every encoded frame.
void append_optional_uuid(std::string& out, const std::optional<qel_base::Uuid>& uuid) {
  if (uuid) {
    append_uuid(out, *uuid);
  } else {
    out += "null";
  }
}

json::Value uuid_value(const std::optional<qel_base::Uuid>& uuid) {
  return uuid ? json::Value(uuid->to_string()) : json::Value(nullptr);
}


template <class Decoded>
std::expected<Envelope, EnvelopeError> wrap(Decoded&& decoded) {
  if (!decoded) return std::unexpected(EnvelopeError::json(decoded.error().text()));
  return std::move(*decoded);
}

}  // namespace

std::string EnvelopeError::text() const {
  if (kind_ == Kind::EmptyType) return "envelope `type` must be a non-empty string";
  return "invalid JSON: " + json_error_;
}

// Takes an already parsed tree, so the depth limit in kFrameOptions plays no part here; it applies
// to from_text.
std::expected<Envelope, EnvelopeError> from_value(const json::Value& value) {
  return wrap(qel_base::records::from_value<Envelope>(value));
}

std::expected<Envelope, EnvelopeError> from_text(std::string_view text) {
  return wrap(qel_base::records::from_text<Envelope>(text, kFrameOptions));
}

// Refuses an empty type before writing anything, the one way this function reports an error. The
// members follow the order of qel_record, and the payload is appended straight from the envelope's
// tree, without a second tree being built.
std::expected<std::string, EnvelopeError> to_text(const Envelope& envelope) {
  if (envelope.type.empty()) return std::unexpected(EnvelopeError::empty_type());
  std::string out = "{\"msg_id\":";
  append_uuid(out, envelope.msg_id);
  out += ",\"type\":";
  json::append_string(out, envelope.type);
  out += ",\"session_id\":";
  append_optional_uuid(out, envelope.session_id);
  out += ",\"trace_id\":";
  append_uuid(out, envelope.trace_id);
  out += ",\"in_reply_to\":";
  append_optional_uuid(out, envelope.in_reply_to);
  out += ",\"ts\":";
  json::append_string(out, envelope.ts);
  out += ",\"payload\":";
  json::append_compact(out, envelope.payload);
  out += '}';
  return out;
}

// Unlike to_text, this does not check for an empty type and cannot report an error. The payload is
// assigned from a const envelope, so the caller's envelope keeps its own.
json::Value serialize(const Envelope& envelope) {
  json::Value value = json::Value::object();
  value["msg_id"] = envelope.msg_id.to_string();
  value["type"] = envelope.type;
  value["session_id"] = uuid_value(envelope.session_id);
  value["trace_id"] = envelope.trace_id.to_string();
  value["in_reply_to"] = uuid_value(envelope.in_reply_to);
  value["ts"] = envelope.ts;
  value["payload"] = envelope.payload;
  return value;
}

Envelope new_message(qel_platform::Clock& clock, qel_platform::Random& random, std::string type,
                     qel_base::Uuid trace_id, std::optional<qel_base::Uuid> session_id, json::Value payload) {
  return Envelope{
      .msg_id = qel_platform::random_uuid(random),
      .type = std::move(type),
      .session_id = session_id,
      .trace_id = trace_id,
      .in_reply_to = std::nullopt,
      .ts = now_ts(clock),
      .payload = std::move(payload),
  };
}

// The reply stays in the request's session and trace and points back at it: a request with msg_id
// A in trace T gets a reply with a new msg_id B, trace T and in_reply_to A.
Envelope reply_to(qel_platform::Clock& clock, qel_platform::Random& random, const Envelope& request, std::string type,
                  json::Value payload) {
  return Envelope{
      .msg_id = qel_platform::random_uuid(random),
      .type = std::move(type),
      .session_id = request.session_id,
      .trace_id = request.trace_id,
      .in_reply_to = request.msg_id,
      .ts = now_ts(clock),
      .payload = std::move(payload),
  };
}

std::string format_ts(std::int64_t seconds) { return qel_base::time::format_ts(seconds); }

std::string now_ts(const qel_platform::Clock& clock) { return format_ts(qel_platform::unix_seconds(clock)); }

}  // namespace qel_exec_proto
