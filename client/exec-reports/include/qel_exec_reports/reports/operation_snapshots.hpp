// The operation rows one report build reads: each period from the store
// once, within the build's snapshot, and every read inside a period held
// folded in memory, so the blocks share one read instead of repeating it.
#pragma once

#include <deque>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/ops_read.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::reports::operations {

class OperationSnapshots {
 public:
  explicit OperationSnapshots(qel_metrics_store::MetricsStore& store) : store_(store) {}

  // The same answer as the store's for the query.
  qel_metrics_store::StoreResult<qel_metrics_store::OperationsRead> read(const qel_metrics_store::OperationQuery& query);

 private:
  qel_metrics_store::MetricsStore& store_;
  std::deque<qel_metrics_store::PeriodRows> periods_;
};

}  // namespace qel_exec_reports::reports::operations
