// Pruning whole hours, oldest first: by age below a bound, and by size
// until the used size of the index is back under a tenth below the limit.
#pragma once

#include <cstdint>
#include <expected>

#include "indexer/prune_pass.hpp"
#include "long_op/index_stats.hpp"

namespace qel_techlog_server::indexer::prune {

// Removes whole hours below `bound` cut to the hour, one transaction per
// hour, asking `stop` before every hour.
Pass delete_hour(Connection& connection, LocalDateTime bound, const StopCheck& stop);

// max_bytes less a tenth.
std::uint64_t size_target(std::uint64_t max_bytes);

struct SizeCheck {
  const IndexContext& context;
  const StageCheck& pause;
  Connection& connection;
  bool limit_reached = false;
  std::uint64_t target = 0;
};

// The stop check of pruning by size: stops when the round must stop, when
// the size cannot be measured, or when the index is within the target.
Pause size_prune_check(SizeCheck& check);

// Fills pruned_by_size_hours and pruned_by_size_events; an error only when
// the index proved damaged.
std::expected<void, JobError> prune_by_size(const IndexContext& context, Connection& connection,
                                            std::uint64_t max_bytes, const StageCheck& pause,
                                            long_op::IndexStats& stats);

// Keeps later rounds from appending hours that pruning by size removed.
// Never fails: a failure is only written.
void raise_floor_after_prune(const IndexContext& context, Connection& connection, std::uint64_t hours_removed);

}  // namespace qel_techlog_server::indexer::prune
