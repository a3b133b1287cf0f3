// The part of a round that keeps the index within its size limit before
// appending: pruning by size, compaction, and the floor raise after them.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

#include "indexer/duckdb/connection.hpp"
#include "indexer/prune_pass.hpp"
#include "long_op/index_stats.hpp"
#include "round/round.hpp"

namespace qel_techlog_server::round {

struct SizeLimitStep {
  const RoundDeps& deps;
  const RoundInput& input;
  // The round's pause_or_stop by stage.
  const indexer::prune::StageCheck& pause;
  // What is left of the prune budget; none without a budget.
  std::function<std::optional<std::chrono::seconds>()> remaining;
};

// Runs only with `max_bytes`. The error (a damaged index, or a reopen after
// compaction that failed) ends the round at once.
std::expected<void, JobError> keep_within_limit(const SizeLimitStep& step,
                                                std::optional<indexer::duckdb::Connection>& connection,
                                                long_op::IndexStats& stats);

// Measures, decides and, when the file is bloated and the window, the load
// and the budget allow it, closes the connection, compacts the index and
// reopens it. Fills `compaction` and `compaction_freed_bytes`; the error is
// a failed reopen.
std::expected<void, JobError> compaction_step(const SizeLimitStep& step,
                                              std::optional<indexer::duckdb::Connection>& connection,
                                              long_op::IndexStats& stats);

}  // namespace qel_techlog_server::round
