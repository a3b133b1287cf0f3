// What to do with one envelope of the assistant service: a pure decision,
// made after the reverse unmasking has put real values back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_base/uuid.hpp"
#include "qel_exec_core/anonymizer/clear_words.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_desktop::bridge {

using Json = qel_base::json::Value;
using qel_exec_core::anonymizer::RemaskPair;

// What a tool call carried in the clear, read before its pseudonyms were
// restored: the digests of what the free-text rules find, and its words.
struct SentClear {
  std::vector<std::string> values;
  qel_exec_core::anonymizer::clear_words::SentWords words;
  // The characters of the members beside `args` and `meta` that the program
  // neither checks nor lists (see clear_text::sent_clear).
  std::size_t other_chars = 0;
};

// The checked fields of one tool call.
struct ToolCallRequest {
  std::string tool_call_id;
  std::string mcp_id;
  std::string tool_name;
  Json args = Json::object();
  std::optional<Json> meta;
  std::optional<std::uint64_t> timeout_ms;  // never 0
  std::optional<qel_base::Uuid> session_id;
  std::vector<RemaskPair> unmasked;  // what the reverse unmasking restored
  // Where it restored those values in `args`.
  qel_exec_core::anonymizer::contour_reverse::RestoredSpans restored_spans;
  // Reserved members the service sent in `args` or `meta`, removed: only
  // this program may mark a call as confirmed or complete its meta.
  std::vector<std::string> stripped;
  // What the call carried in the clear as the service sent it (see
  // clear_text::sent_clear).
  SentClear clear;
};

namespace route {
struct Emit {
  std::string event;
  Json payload;
};
struct NotRouted {
  std::string reason;
};
struct ToolCall {
  ToolCallRequest request;
};
struct MaskBuildFailed {
  std::string tool_call_id;
  std::optional<qel_base::Uuid> session_id;
  std::string mcp_id;     // may be empty
  std::string tool_name;  // may be empty
};
// A tool call that failed a check; it is answered with a tool_error, so that
// the service never waits for an answer that does not come.
struct Malformed {
  std::string reason;
  std::string field;
  std::string tool_call_id;  // empty when it was the missing part
  std::optional<qel_base::Uuid> session_id;
};
}  // namespace route

using InboundRoute =
    std::variant<route::Emit, route::NotRouted, route::ToolCall, route::MaskBuildFailed, route::Malformed>;

namespace session_events {
inline constexpr std::string_view kError = "qel://session/error";
inline constexpr std::string_view kBillingStatus = "qel://session/billing-status";
inline constexpr std::string_view kSessionStarted = "qel://session/session-started";
inline constexpr std::string_view kAssistantTurn = "qel://session/assistant-turn";
inline constexpr std::string_view kActivity = "qel://session/activity";
}  // namespace session_events

// Moves what the route carries (a call's arguments, an event's members) out
// of the envelope's payload rather than copying it.
InboundRoute classify_inbound(qel_exec_proto::Envelope& envelope);

// The conversation a tool call answers to: the payload's `session_id` when
// it is a UUID, else the envelope's.
std::optional<qel_base::Uuid> call_session_id(const qel_exec_proto::Envelope& envelope);

// What a call's arguments weigh: kNodeBytes for every value, whatever its
// kind (so that no shape of JSON weighs nothing), and the bytes of their
// texts and member names.
std::size_t argument_bytes(const Json& value);

// Removes every top-level member whose name begins with "qel_" (the names
// this program reserves for itself), also inside `args._meta`; the names
// removed, in order.
std::vector<std::string> strip_reserved_members(Json& object);

}  // namespace qel_desktop::bridge
