#include "qel_metrics_store/read_snapshot.hpp"

#include "qel_metrics_store/store.hpp"
#include "sql.hpp"

namespace qel_metrics_store {

StoreResult<ReadSnapshot> ReadSnapshot::begin(MetricsStore& store) {
  if (auto begun = sql::execute(store.connection(), "BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));
  ReadSnapshot snapshot(&store);
  if (auto read = sql::execute(store.connection(), "SELECT count(*) FROM sqlite_schema"); !read)
    return std::unexpected(std::move(read.error()));
  return snapshot;
}

ReadSnapshot::ReadSnapshot(ReadSnapshot&& other) noexcept : store_(other.store_) { other.store_ = nullptr; }

ReadSnapshot::~ReadSnapshot() {
  if (store_) sql::rollback_if_open(store_->connection());
}

}  // namespace qel_metrics_store
