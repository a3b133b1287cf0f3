// The message envelope shared by the window, the executor and the assistant
// service, its two JSON forms and its builders.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_base/uuid.hpp"

namespace qel_platform {
class Clock;
class Random;
}  // namespace qel_platform

namespace qel_exec_proto {

struct Envelope {
  qel_base::Uuid msg_id;
  std::string type;
  std::optional<qel_base::Uuid> session_id;
  qel_base::Uuid trace_id;
  std::optional<qel_base::Uuid> in_reply_to;
  std::string ts;  // kept verbatim as received
  qel_base::json::Value payload;

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

class EnvelopeError {
 public:
  enum class Kind { Json, EmptyType };

  static EnvelopeError json(std::string json_error_text) { return EnvelopeError(Kind::Json, std::move(json_error_text)); }
  static EnvelopeError empty_type() { return EnvelopeError(Kind::EmptyType, {}); }

  Kind kind() const { return kind_; }
  // The JSON reader's or decoder's own text (empty for EmptyType).
  const std::string& json_error() const { return json_error_; }
  // "invalid JSON: <json error>" or "envelope `type` must be a non-empty string".
  std::string text() const;

  friend bool operator==(const EnvelopeError&, const EnvelopeError&) = default;

 private:
  EnvelopeError(Kind kind, std::string json_error) : kind_(kind), json_error_(std::move(json_error)) {}
  Kind kind_;
  std::string json_error_;
};

// Decodes a JSON value in memory (no positions in the errors).
std::expected<Envelope, EnvelopeError> from_value(const qel_base::json::Value& value);
// Decodes one JSON text; errors end with " at line L column C".
std::expected<Envelope, EnvelopeError> from_text(std::string_view text);
// Compact text with the members in declared order; refuses an empty type.
std::expected<std::string, EnvelopeError> to_text(const Envelope& envelope);
// A JSON object with the seven members, for embedding in a larger answer.
qel_base::json::Value serialize(const Envelope& envelope);

// Builders: fresh version-4 msg_id from the random source, ts from the clock.
Envelope new_message(qel_platform::Clock& clock, qel_platform::Random& random, std::string type,
                     qel_base::Uuid trace_id, std::optional<qel_base::Uuid> session_id,
                     qel_base::json::Value payload);
Envelope reply_to(qel_platform::Clock& clock, qel_platform::Random& random, const Envelope& request,
                  std::string type, qel_base::json::Value payload);

// Seconds since 1970-01-01T00:00:00Z as "YYYY-MM-DDTHH:MM:SSZ".
std::string format_ts(std::int64_t seconds);
// format_ts of the clock's current whole second.
std::string now_ts(const qel_platform::Clock& clock);

}  // namespace qel_exec_proto
