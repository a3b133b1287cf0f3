/*
 * Begins, commits and rolls back transactions through plain SQL. The guard holds the connection
 * until its commit succeeds, and its destructor rolls back whatever is still open. SQLite may end
 * a transaction itself after some errors, so rollbacks first ask whether one is open.
 */
#include "qel_sqlite/transaction.hpp"

#include <sqlite3.h>

#include <utility>

#include "qel_sqlite/statement.hpp"

namespace qel_sqlite {

Result<Transaction> Transaction::begin(sqlite3* connection, Mode mode) {
  // IMMEDIATE takes the write lock now; plain BEGIN waits for the first access.
  auto begun = execute(connection, mode == Mode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

// The emptied source no longer rolls back.
Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // A failed statement may already have ended the transaction.
  if (connection_ != nullptr) rollback_if_open(connection_);
}

Result<void> Transaction::commit() {
  auto committed = execute(connection_, "COMMIT;");
  // The connection is kept, so the destructor still rolls back.
  if (!committed) return committed;
  connection_ = nullptr;
  return {};
}

bool in_transaction(sqlite3* connection) { return sqlite3_get_autocommit(connection) == 0; }

void rollback_if_open(sqlite3* connection) {
  if (in_transaction(connection)) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> commit(sqlite3* connection) {
  const int rc = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return {};
  // Taken before the rollback, which would replace the connection's error.
  Error failed = error_of(connection, rc);
  rollback_if_open(connection);
  return std::unexpected(std::move(failed));
}

}  // namespace qel_sqlite
