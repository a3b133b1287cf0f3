// What the operations history keeps about the technological-log index in
// meta: its size and depth, the last compaction outcome, and the window of
// heavy index work.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_base/json.hpp"

namespace qel_exec_history::ops_history {

// What became of a compaction inside an index job, in wire order.
enum class CompactionOutcome { Done, NotNeeded, Declined, OutsideWindow, Busy, NoTime, Paused, NoRoom, Failed };

// The compaction fields come from a job's answer only; they are never stored.
struct IndexReport {
  std::optional<std::uint64_t> file_bytes;
  std::optional<std::uint64_t> used_bytes;
  std::optional<std::int64_t> oldest_hour;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::uint64_t> compaction_freed_bytes;
  std::optional<CompactionOutcome> compaction;
  friend bool operator==(const IndexReport&, const IndexReport&) = default;
};

struct StoredReport {
  IndexReport report;
  std::int64_t at = 0;
  std::optional<std::int64_t> logged_at;
  friend bool operator==(const StoredReport&, const StoredReport&) = default;
};

enum class CompactStage { Running, Postponed, Done, Nothing, Failed };

struct CompactState {
  CompactStage stage = CompactStage::Running;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> freed_bytes;
  std::int64_t at = 0;
  std::int64_t requested_at = 0;
  friend bool operator==(const CompactState&, const CompactState&) = default;
};

std::string encode_report(const StoredReport& report);
// The times first, then the report's own fields.
std::expected<StoredReport, std::string> decode_report(std::string_view text);
std::string encode_state(const CompactState& state);
std::expected<CompactState, std::string> decode_state(std::string_view text);

struct TimeOfDay {
  std::uint32_t seconds = 0;  // after midnight
  std::uint32_t nanos = 0;
};
struct Always {};
struct Never {};
struct Hours {
  TimeOfDay start;
  TimeOfDay end;
};
using WorkWindow = std::variant<Always, Never, Hours>;

qel_base::json::Value window_to_json(const WorkWindow& window);

}  // namespace qel_exec_history::ops_history
