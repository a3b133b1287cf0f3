/*
 * Sorts one inbound envelope into a route: an event to emit, a tool call to run, a refusal, or a
 * note that nothing handles its type. classify_inbound picks by type; emit_of shapes the events,
 * while classify_tool_call checks the payload, then moves its arguments into a request and strips
 * reserved members there. Large members are moved out, so the payload must not be read as whole
 * afterwards, and checks have to come before moves. argument_bytes stands apart and estimates the
 * size of a JSON value.
 */
#include "qel_desktop/bridge/classify.hpp"

#include <limits>

#include "qel_base/unicode.hpp"
#include "qel_desktop/bridge/frame_head.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"

namespace qel_desktop::bridge {

// The payload's own id wins over the envelope's. One that is not a string or does not parse is
// passed over silently, and the envelope's id, possibly none, is used.
std::optional<qel_base::Uuid> call_session_id(const qel_exec_proto::Envelope& envelope) {
  if (envelope.payload.is_object()) {
    const auto it = envelope.payload.find("session_id");
    if (it != envelope.payload.end() && it->is_string()) {
      if (auto parsed = qel_base::Uuid::parse(it->get_ref<const std::string&>())) return *parsed;
    }
  }
  return envelope.session_id;
}

namespace {

using qel_exec_proto::Envelope;

constexpr std::string_view kReservedPrefix = "qel_";

// Taken, not copied: a large member would otherwise be held twice.
Json member_or_null(Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  // The key stays behind with a null value, so a second read of the same member gives null.
  return it == payload.end() ? Json(nullptr) : std::move(*it);
}

Json classify_session_text(const std::optional<qel_base::Uuid>& id) {
  return id ? Json(id->to_string()) : Json(nullptr);
}

Json taken(Envelope& envelope, std::initializer_list<std::string_view> keys) {
  Json out = Json::object();
  // A missing member is written as null, so the receiver finds each listed key whatever the sender
  // left out.
  for (const std::string_view key : keys) out[std::string(key)] = member_or_null(envelope.payload, key);
  out["trace_id"] = envelope.trace_id.to_string();
  return out;
}

route::Emit emit_of(Envelope& envelope) {
  const std::string& type = envelope.type;
  if (type == "error") {
    return {std::string(session_events::kError),
            taken(envelope, {"error_code", "human_message", "fatal", "retryable", "technical_details"})};
  }
  // Passed on whole: unlike the other events, this one gets no trace_id added from the envelope.
  if (type == "billing_status") return {std::string(session_events::kBillingStatus), std::move(envelope.payload)};
  if (type == "session_started") {
    Json payload = taken(envelope, {"skill_id", "render_hints", "skill_version"});
    payload["session_id"] = classify_session_text(envelope.session_id);
    return {std::string(session_events::kSessionStarted), std::move(payload)};
  }
  if (type == "assistant_message") {
    Json payload = taken(envelope, {"text", "result", "confirmation", "ask_input"});
    payload["session_id"] = classify_session_text(envelope.session_id);
    return {std::string(session_events::kAssistantTurn), std::move(payload)};
  }
  // Chunks and progress end up here: only their kind and trace id go out, not their payload.
  return {std::string(session_events::kActivity), Json{{"trace_id", envelope.trace_id.to_string()}, {"kind", type}}};
}

// Keep in step with emit_of: a type added here without a branch there goes out as a bare activity
// event.
bool is_emitted(std::string_view type) {
  return type == "error" || type == "billing_status" || type == "session_started" || type == "assistant_message" ||
         type == "assistant_chunk" || type == "assistant_progress";
}

// The result points into the payload, so it holds only until that member is moved or erased.
const std::string* nonempty_text(const Json& payload, std::string_view key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool absent_null_or_object(const Json& payload, std::string_view key) {
  const auto it = payload.find(key);
  return it == payload.end() || it->is_null() || it->is_object();
}

// Integers only: the reader keeps 5.0 a fraction.
std::optional<std::optional<std::uint64_t>> timeout_of(const Json& payload) {
  const auto it = payload.find("timeout_ms");
  // Two levels of optional: an empty inner one means no timeout was given, an empty outer one
  // means the value is invalid. So null is accepted, 1500 gives 1500, and 0, -5 or "10" are
  // refused.
  if (it == payload.end() || it->is_null()) return std::optional<std::uint64_t>{};
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return std::optional(it->get<std::uint64_t>());
  // is_number_integer is also true for unsigned values, so they are excluded here; this branch
  // takes positive numbers stored as signed.
  if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() > 0) {
    return std::optional(static_cast<std::uint64_t>(it->get<std::int64_t>()));
  }
  return std::nullopt;
}

// The call's id goes back as written and is never masked; the bound keeps
// it from carrying a text of its own.
constexpr std::size_t kCallIdChars = 128;

const std::string* call_id(const Json& payload) {
  const std::string* id = nonempty_text(payload, "tool_call_id");
  // Counted in scalars, not bytes: 128 two-byte letters pass at 256 bytes, while 129 ASCII letters
  // do not.
  return id != nullptr && qel_base::unicode::count_scalars(*id) <= kCallIdChars ? id : nullptr;
}

std::string reason_for(std::string_view field) {
  return "malformed tool_call: missing/invalid " + std::string(field) + "";
}

route::Malformed malformed(const Envelope& envelope, std::string field) {
  const Json& payload = envelope.payload;
  // The id is echoed only if it passes the same check as a good call's; otherwise the reply
  // carries an empty one.
  const std::string* id = payload.is_object() ? call_id(payload) : nullptr;
  // Initializers run in order, so the reason is built before the next line moves the field name
  // away.
  return route::Malformed{.reason = reason_for(field),
                          .field = std::move(field),
                          .tool_call_id = id ? *id : std::string(),
                          .session_id = call_session_id(envelope)};
}

std::string text_or_empty(const Json& payload, std::string_view key) {
  const std::string* text = nonempty_text(payload, key);
  return text ? *text : std::string();
}

// The first failed check names the field in the reply. A payload that is no object is reported as
// a missing tool_call_id.
InboundRoute classify_tool_call(Envelope& envelope) {
  Json& payload = envelope.payload;
  if (!payload.is_object()) return malformed(envelope, "tool_call_id");
  const auto failed = payload.find(qel_exec_core::anonymizer::contour_reverse::kMaskBuildFailed);
  // Only a boolean true counts. This comes before the other checks, so such a call needs just a
  // valid id; the server and tool names may be empty.
  if (failed != payload.end() && failed->is_boolean() && failed->get<bool>()) {
    const std::string* id = call_id(payload);
    if (!id) return malformed(envelope, "tool_call_id");
    return route::MaskBuildFailed{*id, call_session_id(envelope), text_or_empty(payload, "mcp_id"),
                                  text_or_empty(payload, "tool_name")};
  }
  const std::string* id = call_id(payload);
  if (!id) return malformed(envelope, "tool_call_id");
  const std::string* mcp_id = nonempty_text(payload, "mcp_id");
  if (!mcp_id) return malformed(envelope, "mcp_id");
  const std::string* tool_name = nonempty_text(payload, "tool_name");
  if (!tool_name) return malformed(envelope, "tool_name");
  if (!absent_null_or_object(payload, "args")) return malformed(envelope, "args (must be object)");
  if (!absent_null_or_object(payload, "meta")) return malformed(envelope, "meta (must be object)");
  const auto timeout = timeout_of(payload);
  if (!timeout) return malformed(envelope, "timeout_ms (must be positive integer)");

  // No check may follow the moves below, since malformed() reads the payload.
  ToolCallRequest request{.tool_call_id = *id, .mcp_id = *mcp_id, .tool_name = *tool_name};
  // Absent or null args leave the request's default in place; absent or null meta leaves it unset,
  // which the strip below tests for.
  if (Json args = member_or_null(payload, "args"); args.is_object()) request.args = std::move(args);
  if (Json meta = member_or_null(payload, "meta"); meta.is_object()) request.meta = std::move(meta);
  request.timeout_ms = *timeout;
  request.session_id = call_session_id(envelope);
  // By now args and meta in the payload are null; these readers work from its remaining members.
  request.unmasked = qel_exec_core::anonymizer::contour_reverse::read_unmasked_pairs(payload);
  // Spans that cannot be read become an empty set and do not refuse the call.
  request.restored_spans =
      qel_exec_core::anonymizer::contour_reverse::read_restored_spans(payload).value_or(
          qel_exec_core::anonymizer::contour_reverse::RestoredSpans{});
  request.stripped = strip_reserved_members(request.args);
  if (request.meta) {
    // Names from meta get a prefix to tell them from those of args: qel_x inside its _meta is
    // recorded as "meta._meta.qel_x".
    for (std::string& name : strip_reserved_members(*request.meta)) request.stripped.push_back("meta." + name);
  }
  return route::ToolCall{std::move(request)};
}

// In any letter case: a server that folds case must not find a mark either.
bool has_reserved_prefix(std::string_view key) {
  if (key.size() < kReservedPrefix.size()) return false;
  for (std::size_t i = 0; i < kReservedPrefix.size(); ++i) {
    // Folds ASCII capitals only, independent of locale: "QEL_a" and "Qel_a" match, "qel" is too
    // short.
    const char c = key[i] >= 'A' && key[i] <= 'Z' ? char(key[i] - 'A' + 'a') : key[i];
    if (c != kReservedPrefix[i]) return false;
  }
  return true;
}

std::vector<std::string> strip_top_level(Json& object) {
  std::vector<std::string> removed;
  if (!object.is_object()) return removed;
  for (auto it = object.begin(); it != object.end();) {
    if (has_reserved_prefix(it.key())) {
      // The name is copied before the erase, which destroys the key and returns the next position.
      removed.push_back(it.key());
      it = object.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace

// Looks at the top level and one level into _meta, nowhere deeper; a reserved name nested in
// another member stays. A value that is no object gives an empty list.
std::vector<std::string> strip_reserved_members(Json& object) {
  std::vector<std::string> removed = strip_top_level(object);
  if (object.is_object()) {
    if (const auto inner = object.find("_meta"); inner != object.end()) {
      for (std::string& name : strip_top_level(*inner)) removed.push_back("_meta." + name);
    }
  }
  return removed;
}

// An estimate, not the serialized size: a fixed cost per value plus the bytes of strings and keys.
// {"a":"xyz","b":[1,2]} has five values, two key bytes and three string bytes, so 5 * kNodeBytes +
// 5.
std::size_t argument_bytes(const Json& value) {
  // Iterative: the service chooses the depth.
  std::size_t bytes = 0;
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* next = pending.back();
    pending.pop_back();
    bytes += kNodeBytes;
    if (next->is_string()) {
      bytes += next->get_ref<const std::string&>().size();
    } else if (next->is_object()) {
      for (auto it = next->begin(); it != next->end(); ++it) {
        bytes += it.key().size();
        pending.push_back(&*it);
      }
    } else if (next->is_array()) {
      for (const Json& element : *next) pending.push_back(&element);
    }
  }
  return bytes;
}

// Takes the envelope by mutable reference because the routes move members out of its payload; the
// type is left intact.
InboundRoute classify_inbound(Envelope& envelope) {
  if (is_emitted(envelope.type)) return emit_of(envelope);
  if (envelope.type == "tool_call") return classify_tool_call(envelope);
  return route::NotRouted{"unhandled kind=" + envelope.type + ""};
}

}  // namespace qel_desktop::bridge
