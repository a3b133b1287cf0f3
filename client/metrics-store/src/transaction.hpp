// The write transaction every writer of the store follows: BEGIN IMMEDIATE
// with its wait measured, the work, COMMIT (rolled back when it fails), and
// the fairness yield after a successful commit.
#pragma once

#include <chrono>
#include <cstdint>

#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"
#include "sql.hpp"

namespace qel_metrics_store::detail {

// The longest waits and transactions of a call, for its event.
struct TransactionStats {
  std::uint64_t transactions = 0;
  std::chrono::milliseconds max_begin_wait{0};
  std::chrono::milliseconds max_transaction{0};

  std::int64_t begin_wait_ms() const { return max_begin_wait.count(); }
  std::int64_t transaction_ms() const { return max_transaction.count(); }
};

class WriteTransaction {
 public:
  // Begins with BEGIN IMMEDIATE; the failure of BEGIN is returned as is.
  static StoreResult<WriteTransaction> begin(MetricsStore& store, TransactionStats* stats = nullptr);
  WriteTransaction(WriteTransaction&& other) noexcept;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  WriteTransaction(const WriteTransaction&) = delete;
  ~WriteTransaction();

  std::chrono::steady_clock::time_point started() const { return started_; }
  // COMMIT, then the yield after commit.
  StoreResult<void> commit();

 private:
  WriteTransaction(MetricsStore& store, TransactionStats* stats, std::chrono::steady_clock::time_point started)
      : store_(&store), stats_(stats), started_(started) {}
  MetricsStore* store_;
  TransactionStats* stats_;
  std::chrono::steady_clock::time_point started_;
};

// Runs `work` inside one write transaction; a failure rolls back.
template <class Work>
StoreResult<void> in_write_transaction(MetricsStore& store, Work&& work) {
  auto transaction = WriteTransaction::begin(store);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (StoreResult<void> done = work(); !done) return done;
  return transaction->commit();
}

std::chrono::milliseconds elapsed_ms(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point since);

}  // namespace qel_metrics_store::detail
