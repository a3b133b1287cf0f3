/*
 * Keeps the latest masking events in a ring of fixed capacity and names their directions and
 * envelope types. An event is cut to the ring's bounds as it is pushed, and `recent` copies events
 * out newest first under the same mutex. `record_result_masking` turns the findings of one masked
 * tool result into such an event.
 */
#include "qel_exec_core/anonymizer/mapping_events.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"

namespace qel_exec_core::anonymizer::mapping_events {

std::string_view direction_name(Direction direction) {
  return direction == Direction::Inbound ? "inbound" : "outbound";
}

std::string_view envelope_type_name(EnvelopeType type) {
  switch (type) {
    case EnvelopeType::UserMessage: return "user_message";
    case EnvelopeType::ToolCall: return "tool_call";
    case EnvelopeType::ToolResultRemote: return "tool_result_remote";
    case EnvelopeType::AssistantMessage: return "assistant_message";
    case EnvelopeType::AssistantChunk: return "assistant_chunk";
    case EnvelopeType::Error: return "error";
  }
  return "error";
}

namespace {

// Cut on a character boundary, the cut marked with "…" within the bound.
void clip(std::optional<std::string>& text) {
  static constexpr std::string_view kMark = "…";
  if (!text || text->size() <= MaskingEventRing::kTextBytes) return;
  // The mark's bytes are taken off the bound first, so the kept text and "…" together never exceed
  // `kTextBytes`.
  const std::size_t kept =
      qel_base::unicode::prefix_at_boundary(*text, MaskingEventRing::kTextBytes - kMark.size()).size();
  text->resize(kept);
  text->append(kMark);
  // Shrinking the size alone leaves the long text's buffer allocated for as long as the event
  // stays in the ring.
  text->shrink_to_fit();
}

void clip(MaskingEvent& event) {
  std::vector<std::string>& used = event.pseudonyms_used;
  if (used.size() <= MaskingEventRing::kPseudonymsKept) return;
  // Counted before the resize, which loses the number, and added to whatever count the event came
  // with.
  event.pseudonyms_omitted += used.size() - MaskingEventRing::kPseudonymsKept;
  used.resize(MaskingEventRing::kPseudonymsKept);
  used.shrink_to_fit();
}

}  // namespace

MaskingEventRing::MaskingEventRing(std::size_t capacity) : capacity_(capacity) { slots_.reserve(capacity); }

void MaskingEventRing::push(MaskingEvent event) {
  // Both cuts work on the caller's own event, so they run before the lock is taken.
  clip(event.masked_text);
  clip(event);
  std::lock_guard lock(mutex_);
  // With no slots there is nothing to overwrite, and the modulo below would divide by zero.
  if (capacity_ == 0) return;
  if (slots_.size() < capacity_) {
    slots_.push_back(std::move(event));
    ++size_;
    return;
  }
  // Full: the oldest event gives up its slot. With capacity 3 holding a, b, c and `oldest_` 0,
  // pushing d fills slot 0 and moves `oldest_` to 1, where b is.
  slots_[oldest_] = std::move(event);
  oldest_ = (oldest_ + 1) % capacity_;
}

std::vector<MaskingEvent> MaskingEventRing::recent(std::size_t limit) const {
  std::lock_guard lock(mutex_);
  const std::size_t count = std::min(limit, size_);
  std::vector<MaskingEvent> out;
  out.reserve(count);
  // Counts back from the newest. With capacity 3, `oldest_` 1 and `size_` 3 the slots read are 0,
  // 2, 1.
  for (std::size_t i = 0; i < count; ++i) out.push_back(slots_[(oldest_ + size_ - 1 - i) % capacity_]);
  return out;
}

void record_result_masking(MaskingEventRing& ring, const qel_platform::Clock& clock,
                           const std::vector<MaskFinding>& findings, const qel_base::Uuid& trace_id,
                           const std::optional<qel_base::Uuid>& session_id) {
  std::vector<std::string> used;
  used.reserve(findings.size());
  for (const MaskFinding& finding : findings) used.push_back(finding.replacement);
  // `unique` drops only neighbours that are equal, so the sort must come first. It also means that
  // the ring's cut keeps the pseudonyms lowest in sort order, not the first ones found.
  std::ranges::sort(used);
  used.erase(std::unique(used.begin(), used.end()), used.end());
  ring.push({.timestamp = clock.now(),
             .direction = Direction::Outbound,
             .envelope_type = EnvelopeType::ToolResultRemote,
             .session_id = session_id,
             .trace_id = trace_id,
             .masked_text = std::nullopt,
             .pseudonyms_used = std::move(used)});
}

}  // namespace qel_exec_core::anonymizer::mapping_events
