// Statistics of one index round, stored on its job and merged into the
// qel/job_status answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_base/json.hpp"

namespace qel_techlog_server::long_op {

enum class AppendStop { end, round_cap, size_limit, low_disk, load, cancelled };
enum class CompactionOutcome { done, not_needed, declined, outside_window, busy, no_time, paused, no_room, failed };

std::string_view append_stop_text(AppendStop stop);
std::string_view compaction_text(CompactionOutcome outcome);

// A local wall-clock hour, zone-less, as the log file names give it.
using LocalDateTime = std::chrono::sys_seconds;

struct IndexStats {
  std::optional<std::uint64_t> file_bytes;
  std::optional<std::uint64_t> used_bytes;
  std::optional<LocalDateTime> oldest_hour;
  std::optional<std::uint64_t> max_bytes;
  std::uint64_t pruned_by_size_hours = 0;
  std::uint64_t pruned_by_size_events = 0;
  std::uint64_t pruned_by_age_hours = 0;
  std::uint64_t pruned_by_age_events = 0;
  std::uint64_t thinned_hours = 0;
  std::uint64_t thinned_events = 0;
  bool skipped_low_disk = false;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t read_bytes = 0;
  std::optional<std::uint64_t> read_bytes_per_sec;
  std::uint64_t read_paused_ms = 0;
  std::uint64_t read_pauses = 0;
  std::optional<AppendStop> append_stop;
  std::uint64_t load_paused_ms = 0;
  std::uint64_t load_pauses = 0;
  bool load_stopped = false;
  std::optional<CompactionOutcome> compaction;
  std::optional<std::uint64_t> compaction_freed_bytes;
};

// Writes the members into `target`; optional members without a value are
// left out, never written as null.
void serialize_stats(const IndexStats& stats, qel_base::json::Value& target);

}  // namespace qel_techlog_server::long_op
