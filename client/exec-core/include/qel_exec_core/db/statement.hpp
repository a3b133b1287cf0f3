// The thin layer over SQLite that every store of the client database uses:
// a prepared statement that binds and reads by position or name, and a
// transaction guard that rolls back unless committed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_core/db/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qel_exec_core::db {

template <class T>
using DbResult = std::expected<T, ClientDbError>;

class Statement {
 public:
  static DbResult<Statement> prepare(sqlite3* connection, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in "?1".
  DbResult<void> bind(int index, std::int64_t value);
  DbResult<void> bind(int index, double value);
  DbResult<void> bind(int index, std::string_view text);
  DbResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  DbResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  DbResult<void> bind_null(int index);
  template <class T>
  DbResult<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // True while a row is ready; false once the statement is done.
  DbResult<bool> step();
  // Runs a statement that yields no rows to its end.
  DbResult<void> run();
  DbResult<void> reset();

  // Columns are 0-based. Reading a column of another type converts as SQLite
  // does; `is_null` tells NULL apart.
  bool is_null(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int(int column) const;
  // The index of a result column by its name; -1 when there is none.
  int column_index(std::string_view name) const;

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  ClientDbError error(int rc) const;

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs one or more statements that yield no rows.
DbResult<void> execute(sqlite3* connection, std::string_view sql);

// Opens a transaction; the destructor rolls back one that was not committed.
class Transaction {
 public:
  enum class Mode : std::uint8_t { Deferred, Immediate };
  static DbResult<Transaction> begin(sqlite3* connection, Mode mode = Mode::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  DbResult<void> commit();

 private:
  explicit Transaction(sqlite3* connection) : connection_(connection) {}
  sqlite3* connection_ = nullptr;  // null once committed or rolled back
};

// The SQLite error code of a failure, 0 for the other kinds.
int extended_code(const ClientDbError& error);

}  // namespace qel_exec_core::db
