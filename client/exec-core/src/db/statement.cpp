#include "qel_exec_core/db/statement.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace qel_exec_core::db {

DbResult<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(ClientDbError::sqlite(last_sqlite_error(connection, rc)));
  }
  return Statement(connection, raw);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    connection_ = other.connection_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

ClientDbError Statement::error(int rc) const { return ClientDbError::sqlite(last_sqlite_error(connection_, rc)); }

DbResult<void> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(statement_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

DbResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

DbResult<void> Statement::reset() {
  sqlite3_clear_bindings(statement_);
  const int rc = sqlite3_reset(statement_);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(statement_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_int(column);
}

int Statement::column_index(std::string_view name) const {
  const int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i) {
    if (name == sqlite3_column_name(statement_, i)) return i;
  }
  return -1;
}

DbResult<void> execute(sqlite3* connection, std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(connection, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(ClientDbError::sqlite(last_sqlite_error(connection, rc)));
  return {};
}

DbResult<Transaction> Transaction::begin(sqlite3* connection, Mode mode) {
  auto begun = execute(connection, mode == Mode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // A failed statement may already have ended the transaction.
  if (connection_ != nullptr && sqlite3_get_autocommit(connection_) == 0) {
    sqlite3_exec(connection_, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
}

DbResult<void> Transaction::commit() {
  auto committed = execute(connection_, "COMMIT;");
  if (!committed) return committed;
  connection_ = nullptr;
  return {};
}

int extended_code(const ClientDbError& error) {
  const SqliteError* sqlite = error.sqlite_error();
  return sqlite == nullptr ? 0 : sqlite->extended_code;
}

}  // namespace qel_exec_core::db
