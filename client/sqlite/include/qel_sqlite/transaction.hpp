// Transactions over one connection: a guard that rolls back unless
// committed, and the plain steps for callers that keep their own guard.
#pragma once

#include <cstdint>

#include "qel_sqlite/error.hpp"

struct sqlite3;

namespace qel_sqlite {

// Opens a transaction; the destructor rolls back one that was not committed.
class Transaction {
 public:
  enum class Mode : std::uint8_t { Deferred, Immediate };
  static Result<Transaction> begin(sqlite3* connection, Mode mode = Mode::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(sqlite3* connection) : connection_(connection) {}
  sqlite3* connection_ = nullptr;  // null once committed
};

bool in_transaction(sqlite3* connection);
// ROLLBACK when a transaction is still open; its outcome is ignored.
void rollback_if_open(sqlite3* connection);
// COMMIT; a failed commit that left the transaction open is rolled back.
Result<void> commit(sqlite3* connection);

}  // namespace qel_sqlite
