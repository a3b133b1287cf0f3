// Unmasking of the payloads of the envelope types the service answers with.
#include "contour_reverse_detail.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::contour_reverse {

namespace {

using nlohmann::json;

constexpr std::string_view kContourReversePayloadLogTarget = "qel::anonymizer";

// A tool call that cannot be unmasked must not run with pseudonyms in place
// of its real arguments: it is marked so that the bridge answers an error.
ReverseOutcome refuse_tool_call(json& payload, const AnonymizerError& error) {
  qel_observability::warn(kContourReversePayloadLogTarget, "reverse unmask tool_call args failed; passing through masked",
                          {{"error", to_string(error)}});
  mark_mask_build_failed(payload);
  return {};
}

}  // namespace

// One Lookups serves both the rewriting and the list of pairs, so both see the same values. A
// payload that is no object, or has no args, gives an empty outcome.
ReverseOutcome unmask_tool_args(json& payload, ValueSource source) {
  if (!payload.is_object()) return {};
  // These three members are this program's own output. What arrived under their names is dropped
  // before the first look at args, so that later readers find only what this unmasking wrote.
  payload.erase(std::string(kUnmaskedArgs));
  payload.erase(std::string(kMaskBuildFailed));
  payload.erase(std::string(kRestoredSpans));
  const auto args = payload.find("args");
  if (args == payload.end()) return {};

  // Unmasked in place: a failure leaves the arguments as they came. The
  // masked text is kept for the masking event.
  std::string masked_text = qel_base::json::write_compact(*args);
  detail::Lookups lookups(source);
  RestoredSpans spans;
  auto used = detail::unmask_strings(*args, lookups, &spans);
  if (!used) return refuse_tool_call(payload, used.error());
  if (used->empty()) return {};

  // Every pseudonym used was looked up and found once already.
  std::vector<RemaskPair> pairs;
  for (const std::string& pseudonym : *used) {
    pairs.push_back({.pseudonym = pseudonym, .real_value = *lookups.real_value(pseudonym).value(), .restored = true});
  }
  payload[std::string(kUnmaskedArgs)] = unmasked_pairs_json(pairs);
  payload[std::string(kRestoredSpans)] = restored_spans_json(spans);
  return {std::move(*used), std::move(pairs), std::move(masked_text), std::move(spans)};
}

// Rewrites strings at any depth of the payload, but keeps only a top-level "text" for the event.
// The list of pairs stays empty, so prepare registers nothing for these types.
ReverseOutcome unmask_payload(json& payload, ValueSource source) {
  std::optional<std::string> masked_text;
  if (payload.is_object()) {
    // Copied before unmask_value runs, since that rewrites the payload in place and the masked
    // form would be gone.
    const auto text = payload.find("text");
    if (text != payload.end() && text->is_string()) masked_text = text->get<std::string>();
  }
  auto used = unmask_value(payload, source);
  if (!used) {
    qel_observability::warn(kContourReversePayloadLogTarget, "reverse unmask payload failed; passing through masked",
                            {{"error", to_string(used.error())}});
    return {};
  }
  // The copied text is dropped here too. Returned without pseudonyms, it would still make
  // record_event push an entry, as that skips only when both are missing.
  if (used->empty()) return {};
  return {std::move(*used), {}, std::move(masked_text)};
}

ReverseOutcome unmask_human_message(json& payload, ValueSource source) {
  if (!payload.is_object()) return {};
  const auto message = payload.find("human_message");
  if (message == payload.end() || !message->is_string()) return {};
  // unmask_text builds a new string and leaves the message alone, so the masked form can still be
  // copied from it just before it is overwritten.
  auto unmasked = unmask_text(message->get_ref<const std::string&>(), source);
  if (!unmasked) {
    qel_observability::warn(kContourReversePayloadLogTarget, "reverse unmask error message failed; passing through masked",
                            {{"error", to_string(unmasked.error())}});
    return {};
  }
  if (unmasked->pseudonyms.empty()) return {};
  std::string masked_text = message->get<std::string>();
  *message = std::move(unmasked->text);
  return {std::move(unmasked->pseudonyms), {}, std::move(masked_text)};
}

// Makes the same walk as the unmasking, with a Lookups that asks the set instead of the store, so
// a pseudonym nested in an unknown match is found here as well. Each name is listed once, in the
// order met, because Lookups remembers its first answer.
std::expected<std::vector<std::string>, AnonymizerError> named_pseudonyms(const json& payload,
                                                                          mapping_events::EnvelopeType type,
                                                                          const std::unordered_set<std::string>& set) {
  std::vector<std::string> named;
  const json* part = &payload;
  if (type == mapping_events::EnvelopeType::ToolCall || type == mapping_events::EnvelopeType::Error) {
    const char* member = type == mapping_events::EnvelopeType::ToolCall ? "args" : "human_message";
    // A payload that is no object gives end() as well, so it leaves by the same empty return as a
    // missing member.
    const auto found = payload.is_object() ? payload.find(member) : payload.end();
    if (found == payload.end()) return named;
    part = &*found;
  }
  // Lookups writes the names it finds into `named` through a pointer; the vector must outlive it.
  detail::Lookups lookups(set, named);
  if (auto walked = detail::look_up_strings(*part, lookups); !walked) return std::unexpected(std::move(walked.error()));
  return named;
}

json unmasked_pairs_json(const std::vector<RemaskPair>& pairs) {
  json listed = json::array();
  // Each inner pair begins with a string, so nlohmann makes the braces an object with two members,
  // not an array of arrays. Only these two fields are written; read_unmasked_pairs sets `restored`
  // itself.
  for (const RemaskPair& pair : pairs) listed.push_back({{"pseudonym", pair.pseudonym}, {"real_value", pair.real_value}});
  return listed;
}

// An element of the wrong shape is skipped and the rest are still read. A missing or malformed
// list gives no pairs, the same as an empty one.
std::vector<RemaskPair> read_unmasked_pairs(const json& payload) {
  std::vector<RemaskPair> pairs;
  if (!payload.is_object()) return pairs;
  const auto listed = payload.find(std::string(kUnmaskedArgs));
  if (listed == payload.end() || !listed->is_array()) return pairs;
  for (const json& element : *listed) {
    if (!element.is_object()) continue;
    const auto pseudonym = element.find("pseudonym");
    const auto real_value = element.find("real_value");
    if (pseudonym == element.end() || !pseudonym->is_string()) continue;
    if (real_value == element.end() || !real_value->is_string()) continue;
    pairs.push_back(
        {.pseudonym = pseudonym->get<std::string>(), .real_value = real_value->get<std::string>(), .restored = true});
  }
  return pairs;
}

// Written as [begin, end, pseudonym] under the JSON pointer of the string, with byte offsets into
// the rebuilt text. If X stands for "anna", "hi X" becomes "hi anna" and its entry is [3, 7, "X"].
json restored_spans_json(const RestoredSpans& spans) {
  json listed = json::object();
  for (const auto& [pointer, in_text] : spans) {
    json& entries = listed[pointer] = json::array();
    for (const RestoredSpan& span : in_text) entries.push_back(json::array({span.begin, span.end, span.pseudonym}));
  }
  return listed;
}

// Unlike the pairs, one bad entry voids the whole result. Nullopt means absent or malformed, while
// an empty object gives an empty map.
std::optional<RestoredSpans> read_restored_spans(const json& holder) {
  if (!holder.is_object()) return std::nullopt;
  const auto listed = holder.find(std::string(kRestoredSpans));
  if (listed == holder.end() || !listed->is_object()) return std::nullopt;
  RestoredSpans spans;
  for (const auto& [pointer, entries] : listed->items()) {
    if (!entries.is_array()) return std::nullopt;
    std::vector<RestoredSpan>& in_text = spans[pointer];
    for (const json& entry : entries) {
      // The offsets must be stored as unsigned integers: -1 and 1.0 are both refused, so the
      // conversions below cannot wrap or round.
      if (!entry.is_array() || entry.size() != 3 || !entry[0].is_number_unsigned() || !entry[1].is_number_unsigned() ||
          !entry[2].is_string()) {
        return std::nullopt;
      }
      RestoredSpan span{entry[0].get<std::size_t>(), entry[1].get<std::size_t>(), entry[2].get<std::string>()};
      const std::size_t after = in_text.empty() ? 0 : in_text.back().end;
      // Spans of one text must be ordered, apart and not empty. After [3,7) a span [7,9) is
      // accepted, while [6,9) overlaps and [9,9) is empty, and either ends the reading.
      if (span.begin < after || span.end <= span.begin) return std::nullopt;
      in_text.push_back(std::move(span));
    }
  }
  return spans;
}

// Removes args along with the pairs and spans, since after a late failure all three may hold
// restored data. A payload that is no object cannot carry the mark and stays as it is.
void mark_mask_build_failed(json& payload) {
  if (!payload.is_object()) return;
  payload.erase(std::string(kRestoredSpans));
  payload.erase(std::string(kUnmaskedArgs));
  payload.erase("args");
  payload[std::string(kMaskBuildFailed)] = true;
}

void record_event(mapping_events::MaskingEventRing& ring, const qel_platform::Clock& clock,
                  const qel_exec_proto::Envelope& envelope, mapping_events::EnvelopeType type,
                  const ReverseOutcome& outcome) {
  // An unmasking that failed or found nothing returns an empty outcome and leaves no entry in the
  // ring.
  if (outcome.pseudonyms_used.empty() && !outcome.masked_text) return;
  // The entry takes the text copied before the rewriting and the pseudonyms, not the pairs with
  // their real values.
  ring.push({.timestamp = clock.now(),
             .direction = mapping_events::Direction::Inbound,
             .envelope_type = type,
             .session_id = envelope.session_id,
             .trace_id = envelope.trace_id,
             .masked_text = outcome.masked_text,
             .pseudonyms_used = outcome.pseudonyms_used});
}

}  // namespace qel_exec_core::anonymizer::contour_reverse
