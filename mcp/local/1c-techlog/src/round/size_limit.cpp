/*
 * Prunes the index by size, then lets compaction run, and raises the floor last, only if the
 * pruning removed at least one hour.
 */
#include "round/size_limit.hpp"

#include "indexer/prune.hpp"

namespace qel_techlog_server::round {

std::expected<void, JobError> keep_within_limit(const SizeLimitStep& step,
                                                std::optional<indexer::duckdb::Connection>& connection,
                                                long_op::IndexStats& stats) {
  const auto& index = step.deps.index;
  if (auto pruned = indexer::prune::prune_by_size(index, *connection, *step.input.args.max_bytes, step.pause, stats);
      !pruned) {
    return std::unexpected(std::move(pruned.error()));
  }
  // Compaction may close and reopen the connection, so `*connection` is dereferenced anew
  // afterwards; a reference kept from before would dangle.
  if (auto compacted = compaction_step(step, connection, stats); !compacted) return compacted;
  if (stats.pruned_by_size_hours > 0) {
    indexer::prune::raise_floor_after_prune(index, *connection, stats.pruned_by_size_hours);
  }
  return {};
}

}  // namespace qel_techlog_server::round
