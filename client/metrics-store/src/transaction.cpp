/*
 * Runs a store's write transaction from BEGIN IMMEDIATE to commit or rollback, with its times
 * noted in optional stats. A non-null store pointer marks the transaction as still owned: moving
 * or committing clears it, and the destructor rolls back while it is set.
 */
#include "transaction.hpp"

#include <utility>

namespace qel_metrics_store::detail {

std::chrono::milliseconds elapsed_ms(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since);
}

StoreResult<WriteTransaction> WriteTransaction::begin(MetricsStore& store, TransactionStats* stats) {
  const auto before = store.clock().steady_now();
  if (auto begun = sql::execute(store.connection(), "BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  // Taken once the lock is held, so waiting for it counts as begin wait and not as transaction
  // time.
  const auto started = store.clock().steady_now();
  if (stats != nullptr) {
    stats->max_begin_wait =
        std::max(stats->max_begin_wait, std::chrono::duration_cast<std::chrono::milliseconds>(started - before));
  }
  return WriteTransaction(store, stats, started);
}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), stats_(other.stats_), started_(other.started_) {}

WriteTransaction::~WriteTransaction() {
  if (store_ != nullptr) sql::rollback_if_open(store_->connection());
}

StoreResult<void> WriteTransaction::commit() {
  // Cleared before the COMMIT, so the destructor does nothing afterwards whatever the outcome;
  // commit() may be called just once.
  MetricsStore& store = *std::exchange(store_, nullptr);
  if (auto committed = sql::commit(store.connection()); !committed) return committed;
  if (stats_ != nullptr) {
    ++stats_->transactions;
    stats_->max_transaction = std::max(stats_->max_transaction, elapsed_ms(store.clock(), started_));
  }
  store.yield_after_commit();
  return {};
}

}  // namespace qel_metrics_store::detail
