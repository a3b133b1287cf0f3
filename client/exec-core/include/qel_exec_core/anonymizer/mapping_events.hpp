// The in-memory record of the newest masking events, for the window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <qel_base/uuid.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_core::anonymizer::mapping_events {

enum class Direction : std::uint8_t { Inbound, Outbound };

enum class EnvelopeType : std::uint8_t {
  UserMessage,
  ToolCall,
  ToolResultRemote,
  AssistantMessage,
  AssistantChunk,
  Error,
};

// "inbound", "outbound": the texts the window receives.
std::string_view direction_name(Direction direction);
// "user_message", "tool_call", "tool_result_remote", "assistant_message",
// "assistant_chunk", "error".
std::string_view envelope_type_name(EnvelopeType type);

struct MaskingEvent {
  std::chrono::system_clock::time_point timestamp;
  Direction direction = Direction::Outbound;
  EnvelopeType envelope_type = EnvelopeType::ToolResultRemote;
  std::optional<qel_base::Uuid> session_id;
  qel_base::Uuid trace_id;
  std::optional<std::string> masked_text;
  std::vector<std::string> pseudonyms_used;
  // How many more the masking used than the event keeps.
  std::uint64_t pseudonyms_omitted = 0;
  friend bool operator==(const MaskingEvent&, const MaskingEvent&) = default;
};

// A bounded queue: at capacity the oldest event makes room for the newest.
// Its storage is allocated once. An event keeps at most kTextBytes of its
// text and the first kPseudonymsKept of its pseudonyms (the rest counted),
// so that what the service sends cannot pin memory here.
class MaskingEventRing {
 public:
  static constexpr std::size_t kDesktopCapacity = 200;
  static constexpr std::size_t kTextBytes = 4096;
  static constexpr std::size_t kPseudonymsKept = 1000;

  explicit MaskingEventRing(std::size_t capacity);

  void push(MaskingEvent event);
  // Copies of the newest events, newest first, at most `limit`.
  std::vector<MaskingEvent> recent(std::size_t limit) const;

 private:
  mutable std::mutex mutex_;
  std::vector<MaskingEvent> slots_;  // a circular buffer of `capacity_` slots
  std::size_t capacity_;
  std::size_t oldest_ = 0;
  std::size_t size_ = 0;
};

// The outbound event of one masked tool result: its distinct replacements in
// byte order, also when there were none.
void record_result_masking(MaskingEventRing& ring, const qel_platform::Clock& clock,
                           const std::vector<MaskFinding>& findings, const qel_base::Uuid& trace_id,
                           const std::optional<qel_base::Uuid>& session_id);

}  // namespace qel_exec_core::anonymizer::mapping_events
