// The operation rows one report build reads: each period from the store
// once, within the build's snapshot, and every read inside a period held
// folded in memory, so the blocks share one read instead of repeating it.
#pragma once

#include <deque>
#include <span>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/ops_read.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::reports::operations {

class OperationSnapshots {
 public:
  // `readers` see the store connection's snapshot and share its reads.
  OperationSnapshots(qel_metrics_store::MetricsStore& store, std::span<const qel_metrics_store::Connection> readers = {})
      : store_(store), readers_(readers) {}

  // The same answer as the store's for the query.
  qel_metrics_store::StoreResult<qel_metrics_store::OperationsRead> read(const qel_metrics_store::OperationQuery& query);

 private:
  qel_metrics_store::MetricsStore& store_;
  std::span<const qel_metrics_store::Connection> readers_;
  std::deque<qel_metrics_store::PeriodRows> periods_;
};

}  // namespace qel_exec_reports::reports::operations
