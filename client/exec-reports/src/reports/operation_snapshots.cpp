/*
 * Answers operation queries from period rows kept in memory, and goes to the store only when no
 * held period fully covers the requested one.
 */
#include "qel_exec_reports/reports/operation_snapshots.hpp"

#include <algorithm>

namespace qel_exec_reports::reports::operations {

namespace ms = qel_metrics_store;

ms::StoreResult<ms::OperationsRead> OperationSnapshots::read(const ms::OperationQuery& query) {
  auto held = std::ranges::find_if(periods_, [&](const ms::PeriodRows& rows) { return rows.from <= query.from && query.to <= rows.to; });
  if (held == periods_.end()) {
    auto rows = ms::ops_read::read_period_rows(store_, query.from, query.to, readers_);
    if (!rows) return std::unexpected(std::move(rows.error()));
    periods_.push_back(std::move(*rows));
    // push_back may reallocate the vector, so the earlier iterator cannot be used and the new last
    // element is looked up again.
    held = std::prev(periods_.end());
  }
  return ms::ops_read::read_operations(*held, query);
}

}  // namespace qel_exec_reports::reports::operations
