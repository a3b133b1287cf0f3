// Deletion in adaptive batches, free-page reclaim, the passive WAL
// checkpoint and the file's measures, shared by the maintenance steps.
#pragma once

#include <cstdint>
#include <string_view>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/rollup.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct WalCheckpointReport {
  std::int64_t busy = 0;
  std::int64_t log_frames = 0;
  std::int64_t checkpointed_frames = 0;
  bool complete() const { return busy == 0 && checkpointed_frames == log_frames; }
};

namespace cleanup {

// The DELETE that removes at most ?2 of a table's rows with ts below ?1,
// oldest first, in the shape of the table's key.
std::string delete_older_text(std::string_view table);

// Runs the statement with ?1 = cut-off and ?2 = batch until a batch comes
// back short; returns the rows deleted.
StoreResult<std::uint64_t> delete_batch(MetricsStore& store, std::string_view text, std::int64_t cutoff,
                                        const StopPredicate& stop);
StoreResult<std::uint64_t> reclaim_free_pages(MetricsStore& store);
StoreResult<WalCheckpointReport> checkpoint(MetricsStore& store);
// A checkpoint inside a pass: where it cannot copy the whole log (a reader
// holds an older snapshot) and the log has reached the pass's bound, 16 MB or
// a quarter of the store, the store's log is held for the rest of the pass,
// logged once with the log's size.
StoreResult<void> checkpoint_in_pass(MetricsStore& store);
// After a complete checkpoint: a log over 16 frames is truncated by a first
// write with its size limit at 0; whether it is back to 16 frames (no reader
// held a mark in it and no other writer restarted it first).
StoreResult<bool> truncate_wal(MetricsStore& store);
StoreResult<std::int64_t> pragma_value(MetricsStore& store, std::string_view name);
StoreResult<std::int64_t> file_size(MetricsStore& store);

}  // namespace cleanup
}  // namespace qel_metrics_store
