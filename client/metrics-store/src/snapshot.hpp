// A read whose statements see one state of the file: inside the caller's
// transaction when one is open, else in a deferred one of its own.
#pragma once

#include <utility>

#include "sql.hpp"

namespace qel_metrics_store::sql {

template <class Work>
auto in_snapshot(sqlite3* connection, Work&& work) -> decltype(work()) {
  if (in_transaction(connection)) return work();
  if (auto begun = execute(connection, "BEGIN DEFERRED"); !begun) return std::unexpected(MetricsStoreError(std::move(begun.error())));
  auto read = work();
  rollback_if_open(connection);
  return read;
}

}  // namespace qel_metrics_store::sql
