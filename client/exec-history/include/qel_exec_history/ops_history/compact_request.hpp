// A compaction of the technological-log index that the user asked for: the
// request waits in meta until a calm round's index job compacts, and its
// progress is kept for the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_history/ops_history/index_state.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_exec_history::ops_history::compact_request {

inline constexpr std::string_view kRequested = "techlog.index.compact_requested";
inline constexpr std::string_view kState = "techlog.index.compact_state";
inline constexpr std::int64_t kLifetime = 86'400;

struct CompactStatus {
  std::string stage;  // "requested", "running", "postponed", "done", "nothing" or "failed"
  std::optional<std::string> reason;
  std::optional<std::uint64_t> freed_bytes;
  std::int64_t at = 0;
  friend bool operator==(const CompactStatus&, const CompactStatus&) = default;
};

qel_metrics_store::StoreResult<void> request(qel_metrics_store::MetricsStore& store, std::int64_t now);
// The live request's time; a stale one is expired on the way.
std::optional<std::int64_t> take(qel_metrics_store::MetricsStore& store, std::int64_t now);
void write_state(qel_metrics_store::MetricsStore& store, CompactStage stage, std::optional<std::string> reason,
                 std::optional<std::uint64_t> freed_bytes, std::int64_t at, std::int64_t requested_at);
// Deletes the request only while it still holds exactly this time.
void remove(qel_metrics_store::MetricsStore& store, std::int64_t requested_at);
qel_metrics_store::StoreResult<std::optional<CompactStatus>> read_state(qel_metrics_store::MetricsStore& store,
                                                                       std::int64_t now);

}  // namespace qel_exec_history::ops_history::compact_request

namespace qel_exec_history::ops_history::runner::compact {

// Whether the stored request differs from `held`, the text the round began with.
bool read_request(qel_metrics_store::MetricsStore& store, const std::optional<std::string>& held);
void record_outcome(qel_metrics_store::MetricsStore& store, std::int64_t requested_at,
                    const std::optional<IndexReport>& report, std::int64_t now);

}  // namespace qel_exec_history::ops_history::runner::compact
