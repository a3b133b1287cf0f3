// The thin layer over SQLite that every store of the client database uses:
// a prepared statement that binds and reads by position or name, and a
// transaction guard that rolls back unless committed.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qel_exec_core/db/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qel_exec_core::db {

template <class T>
using DbResult = std::expected<T, ClientDbError>;

// One parameter value. Texts are views, so the text must outlive the call
// that binds it; SQLite copies it there.
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;

// NULL for an absent value.
template <class T>
Param nullable(const std::optional<T>& value) {
  return value ? Param(*value) : Param(nullptr);
}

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
  // Binds the values to ?1, ?2, … in order.
  DbResult<void> bind_all(std::span<const Param> params);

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
  // The same, with a missing column as an error.
  DbResult<int> column_named(std::string_view name) const;

  // Strict reads by storage class: a text only from TEXT, an integer only
  // from INTEGER, a real from INTEGER or REAL; any other class is an error.
  // The optional forms also take NULL.
  DbResult<std::string> text_at(int column) const;
  DbResult<std::optional<std::string>> optional_text_at(int column) const;
  DbResult<std::int64_t> int_at(int column) const;
  DbResult<std::optional<std::int64_t>> optional_int_at(int column) const;
  DbResult<double> real_at(int column) const;
  DbResult<std::optional<double>> optional_real_at(int column) const;

  // A stored value that the reader cannot take, with the reason; carried as
  // an SQLite error so that it fails the read like a type mismatch.
  ClientDbError conversion_error(int column, std::string_view cause) const;

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  ClientDbError error(int rc) const;
  ClientDbError type_error(int column) const;

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs one or more statements that yield no rows.
DbResult<void> execute(sqlite3* connection, std::string_view sql);
// Runs one statement that yields no rows with its parameters bound.
DbResult<void> execute(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params);
// Prepares one statement and binds its parameters.
DbResult<Statement> prepare_bound(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params);
// The integer in the first column of the first row, as of a COUNT(*); a
// query without a row fails with no_rows_error().
DbResult<std::int64_t> query_int(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params = {});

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

// The row id of the connection's last successful insert.
std::int64_t last_insert_rowid(sqlite3* connection);
// The rows changed by the connection's last INSERT, UPDATE or DELETE.
std::int64_t changed_rows(sqlite3* connection);
// A query that had to give a row gave none.
ClientDbError no_rows_error();

}  // namespace qel_exec_core::db
