// The housekeeping after appending: pruning by age, then thinning.
#pragma once

#include <expected>
#include <optional>

#include "indexer/prune_pass.hpp"
#include "long_op/index_stats.hpp"

namespace qel_techlog_server::indexer::prune {

struct PruneBounds {
  std::optional<LocalDateTime> prune_before;
  std::optional<LocalDateTime> thin_before;
};

struct PruneFinished {
  bool cancelled = false;  // the job's cancel flag as read at the end
};

// Fills pruned_by_age_* and thinned_*; an error only when the index proved
// damaged.
std::expected<PruneFinished, JobError> prune_and_thin(const IndexContext& context,
                                                      const long_op::manager::CancelToken& token,
                                                      Connection& connection, const PruneBounds& bounds,
                                                      const StageCheck& pause, long_op::IndexStats& stats);

}  // namespace qel_techlog_server::indexer::prune
