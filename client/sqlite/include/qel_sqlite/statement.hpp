// The thin layer over SQLite that our stores share: a prepared statement
// that binds by position and reads by position or name, and one-call
// helpers for statements run once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_sqlite/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qel_sqlite {

// One parameter value. Texts and blobs are views that must outlive the call
// that binds them; SQLite copies them there.
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string_view, std::span<const std::uint8_t>>;

// NULL for an absent value.
template <class T>
Param nullable(const std::optional<T>& value) {
  return value ? Param(*value) : Param(nullptr);
}

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* connection, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in "?1".
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::span<const std::uint8_t> blob);
  Result<void> bind_null(int index);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  // Binds the values to ?1, ?2, … in order.
  Result<void> bind_all(std::span<const Param> params);
  // Resets the statement, drops its old values and binds these to ?1, ?2, …;
  // their number must be the statement's number of parameters.
  Result<void> rebind(std::span<const Param> params);
  Result<void> rebind(std::initializer_list<Param> params) { return rebind(std::span(params.begin(), params.size())); }
  int parameter_count() const;

  // True while a row is ready; false once the statement is done. A failed
  // step resets the statement.
  Result<bool> step();
  // Steps a statement to its end, then resets it.
  Result<void> run();
  // Makes the statement ready to run again; its values stay bound.
  void reset();
  sqlite3* connection() const { return connection_; }

  // Columns are 0-based. Reading a column of another type converts as SQLite
  // does; `is_null` tells NULL apart.
  bool is_null(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  // The same bytes without a copy, valid until the next step or reset.
  std::span<const std::uint8_t> column_blob_view(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int(int column) const;
  // The index of a result column by its name; -1 when there is none.
  int column_index(std::string_view name) const;
  // The same, with a missing column as an error.
  Result<int> column_named(std::string_view name) const;

  // Strict reads by storage class: a text only from TEXT, an integer only
  // from INTEGER, a real from INTEGER or REAL; any other class is an error.
  // The optional forms also take NULL.
  Result<std::string> text_at(int column) const;
  Result<std::optional<std::string>> optional_text_at(int column) const;
  Result<std::int64_t> int_at(int column) const;
  Result<std::optional<std::int64_t>> optional_int_at(int column) const;
  Result<double> real_at(int column) const;
  Result<std::optional<double>> optional_real_at(int column) const;

  // A stored value that the reader cannot take, with the reason; carried as
  // an SQLite error so that it fails the read like a type mismatch.
  Error conversion_error(int column, std::string_view cause) const;

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  Error error(int rc) const;
  Error type_error(int column) const;
  Error column_error(int column, std::string_view what) const;

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs one or more statements that yield no rows.
Result<void> execute(sqlite3* connection, std::string_view sql);
// Runs one statement that yields no rows with its parameters bound.
Result<void> execute(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params);
// Prepares one statement and binds its parameters.
Result<Statement> prepare_bound(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params);
// The integer in the first column of the first row, as of a COUNT(*); a
// query without a row fails with no_rows_error().
Result<std::int64_t> query_int(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params = {});
// The first column of the first row as an integer; none for no row or NULL.
// The values must match the statement's parameters in number.
Result<std::optional<std::int64_t>> query_optional_int(sqlite3* connection, std::string_view sql,
                                                       std::initializer_list<Param> params = {});

// The row id of the connection's last successful insert.
std::int64_t last_insert_rowid(sqlite3* connection);
// The rows changed by the connection's last INSERT, UPDATE or DELETE.
std::int64_t changed_rows(sqlite3* connection);
// The rows changed since the connection opened.
std::int64_t total_changed_rows(sqlite3* connection);

}  // namespace qel_sqlite
