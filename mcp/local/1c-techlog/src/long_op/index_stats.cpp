/*
 * Writes a round's statistics as members of a JSON object the caller already holds, so they sit
 * flat beside its other members. Enum values become text through tables indexed by the
 * enumerator's number, and optional values are tested first, so an unset one leaves no member.
 */
#include "long_op/index_stats.hpp"

#include <array>

#include "qel_base/rfc3339.hpp"

namespace qel_techlog_server::long_op {
namespace {

// Read by position, so the order must follow AppendStop: low_disk has the number 3 and finds
// "low_disk". An enumerator added in the middle without its text here would shift the ones after
// it.
constexpr std::array<std::string_view, 6> append_stop_texts = {"end",      "round_cap", "size_limit",
                                                               "low_disk", "load",      "cancelled"};
// The same rule of position holds for CompactionOutcome: paused is 6 and finds "paused".
constexpr std::array<std::string_view, 9> compaction_texts = {
    "done", "not_needed", "declined", "outside_window", "busy", "no_time", "paused", "no_room", "failed"};

// A value of 0 is still written; just an absent one is skipped.
void put(qel_base::json::Value& target, const char* name, const std::optional<std::uint64_t>& value) {
  if (value) target[name] = *value;
}

// "YYYY-MM-DDTHH:MM:SS", no zone: the hour is local wall-clock time.
std::string hour_text(LocalDateTime hour) {
  // The hour is stored as sys_seconds, so the formatter takes it for UTC and ends it with a zone
  // mark that would be false here.
  auto text = qel_base::rfc3339::format(hour);
  text.pop_back();  // the "Z" of the UTC form
  return text;
}

}  // namespace

// at() throws std::out_of_range for a number without a text instead of reading past the table.
std::string_view append_stop_text(AppendStop stop) { return append_stop_texts.at(static_cast<std::size_t>(stop)); }

std::string_view compaction_text(CompactionOutcome outcome) {
  return compaction_texts.at(static_cast<std::size_t>(outcome));
}

void serialize_stats(const IndexStats& stats, qel_base::json::Value& target) {
  put(target, "file_bytes", stats.file_bytes);
  put(target, "used_bytes", stats.used_bytes);
  if (stats.oldest_hour) target["oldest_hour"] = hour_text(*stats.oldest_hour);
  put(target, "max_bytes", stats.max_bytes);
  target["pruned_by_size_hours"] = stats.pruned_by_size_hours;
  target["pruned_by_size_events"] = stats.pruned_by_size_events;
  target["pruned_by_age_hours"] = stats.pruned_by_age_hours;
  target["pruned_by_age_events"] = stats.pruned_by_age_events;
  target["thinned_hours"] = stats.thinned_hours;
  target["thinned_events"] = stats.thinned_events;
  target["skipped_low_disk"] = stats.skipped_low_disk;
  put(target, "free_bytes", stats.free_bytes);
  put(target, "total_bytes", stats.total_bytes);
  target["read_bytes"] = stats.read_bytes;
  put(target, "read_bytes_per_sec", stats.read_bytes_per_sec);
  target["read_paused_ms"] = stats.read_paused_ms;
  target["read_pauses"] = stats.read_pauses;
  if (stats.append_stop) target["append_stop"] = append_stop_text(*stats.append_stop);
  target["load_paused_ms"] = stats.load_paused_ms;
  target["load_pauses"] = stats.load_pauses;
  target["load_stopped"] = stats.load_stopped;
  if (stats.compaction) target["compaction"] = compaction_text(*stats.compaction);
  put(target, "compaction_freed_bytes", stats.compaction_freed_bytes);
}

}  // namespace qel_techlog_server::long_op
