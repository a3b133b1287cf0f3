/*
 * Compiles SQL into SQLite statements, binds values, steps through rows and reads columns, with
 * failures returned as Error values. The usual path is prepare, then bind_all or rebind, then
 * step, with columns read while a row is current; the free functions at the end run that path in
 * one call. Parameters count from 1, columns from 0. The plain column reads let SQLite convert a
 * value, while the ones ending in _at insist on its storage class. An error's text comes from the
 * connection's last error, so it is taken before another call can replace it.
 */
#include "qel_sqlite/statement.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <type_traits>
#include <utility>

namespace qel_sqlite {

namespace {

// These names become part of the error texts, which the tests compare word for word. SQLITE_NULL
// falls to the default.
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

Result<void> checked(sqlite3* connection, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(error_of(connection, rc));
  return {};
}

}  // namespace

// The size bounds what SQLite reads, so the text needs no terminating zero. No tail pointer is
// asked for: only the first statement of the text is compiled and the rest is ignored.
Result<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(error_of(connection, rc));
  }
  return Statement(connection, raw);
}

// The source is left with a null handle, which sqlite3_finalize accepts, so the statement is
// finalized once.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would finalize the handle and then keep it.
  if (this != &other) {
    sqlite3_finalize(statement_);
    connection_ = other.connection_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Error Statement::error(int rc) const { return error_of(connection_, rc); }

// Needs a current row and must run before a converting read of the column, since SQLite leaves the
// type undefined after a conversion. A Text column v at index 0 gives "invalid column type Text at
// index: 0, name: v".
Error Statement::column_error(int column, std::string_view what) const {
  const char* name = sqlite3_column_name(statement_, column);
  return Error{SQLITE_MISMATCH, SQLITE_MISMATCH,
               fmt::format("{} {} at index: {}, name: {}", what, storage_class_name(sqlite3_column_type(statement_, column)),
                           column, name == nullptr ? "" : name)};
}

Error Statement::type_error(int column) const { return column_error(column, "invalid column type"); }

Error Statement::conversion_error(int column, std::string_view cause) const {
  Error error = column_error(column, "conversion error from type");
  error.message += fmt::format(", {}", cause);
  return error;
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return checked(connection_, sqlite3_bind_int64(statement_, index, value));
}

Result<void> Statement::bind(int index, double value) {
  return checked(connection_, sqlite3_bind_double(statement_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go away
// before the statement is stepped.
Result<void> Statement::bind(int index, std::string_view text) {
  return checked(connection_, sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  return checked(connection_, sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) { return checked(connection_, sqlite3_bind_null(statement_, index)); }

// Binds by position from 1 and stops at the first failure, leaving earlier values bound. Too few
// values are no error here: the remaining parameters keep what they had, which is NULL on a new
// statement.
Result<void> Statement::bind_all(std::span<const Param> params) {
  int index = 0;
  for (const Param& param : params) {
    ++index;
    auto bound = std::visit(
        [&](const auto& value) -> Result<void> {
          // nullptr has no bind overload of its own, so it is sent to bind_null.
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::nullptr_t>) {
            return bind_null(index);
          } else {
            return bind(index, value);
          }
        },
        param);
    if (!bound) return bound;
  }
  return {};
}

// Makes a used statement ready for a new run. The reset has to come first because SQLite refuses
// to bind while a statement is mid-run, and clearing keeps values of the last run from leaking
// into this one. Unlike bind_all it wants the exact count.
Result<void> Statement::rebind(std::span<const Param> params) {
  reset();
  sqlite3_clear_bindings(statement_);
  // This mismatch is found here, not by SQLite, so the connection holds no error for it; the null
  // connection selects the code's fixed text.
  if (static_cast<int>(params.size()) != parameter_count()) return std::unexpected(error_of(nullptr, SQLITE_RANGE));
  return bind_all(params);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(statement_); }

// True means a row is current, false that the statement is done.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is captured before the reset, and the reset lets the caller bind again after a
  // failure.
  Error failed = error(rc);
  sqlite3_reset(statement_);
  return std::unexpected(std::move(failed));
}

// Rows are stepped over and dropped, so a statement that returns some still runs to its end. A
// failed step has already reset the statement.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  reset();
  return {};
}

void Statement::reset() { sqlite3_reset(statement_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(statement_, column); }

// The text is fetched before its size because the fetch may convert the value, and the size must
// be that of the converted text. Using the size keeps embedded zero bytes. NULL reads as an empty
// string.
std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

// SQLite returns a null pointer for a zero-length blob too, so NULL and an empty blob both read as
// an empty vector; is_null tells them apart.
std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  if (data == nullptr) return {};
  return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(statement_, column));
}

// The view points into SQLite's memory: it ends with the next step, reset or finalize, or a
// converting read of the same column.
std::span<const std::uint8_t> Statement::column_blob_view(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_int(column);
}

// Compares exactly, case included, and returns the first match when columns share a name; -1 for
// none.
int Statement::column_index(std::string_view name) const {
  const int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i) {
    if (name == sqlite3_column_name(statement_, i)) return i;
  }
  return -1;
}

Result<int> Statement::column_named(std::string_view name) const {
  const int index = column_index(name);
  if (index < 0) return std::unexpected(Error{SQLITE_RANGE, SQLITE_RANGE, fmt::format("invalid column name: {}", name)});
  return index;
}

Result<std::string> Statement::text_at(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::unexpected(type_error(column));
  return column_text(column);
}

// Only NULL is let through as none; a number or blob is still a type error.
Result<std::optional<std::string>> Statement::optional_text_at(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  return text_at(column);
}

Result<std::int64_t> Statement::int_at(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column));
  return column_int(column);
}

Result<std::optional<std::int64_t>> Statement::optional_int_at(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  return int_at(column);
}

// Integers are accepted as well, so a stored 1 reads as 1.0; numeric text is refused.
Result<double> Statement::real_at(int column) const {
  const int type = sqlite3_column_type(statement_, column);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::unexpected(type_error(column));
  return column_double(column);
}

Result<std::optional<double>> Statement::optional_real_at(int column) const {
  if (is_null(column)) return std::optional<double>();
  return real_at(column);
}

// sqlite3_exec needs a terminated string, which a view does not promise, hence the copy. It runs
// every statement in the text, unlike the overload with parameters, which runs the first.
Result<void> execute(sqlite3* connection, std::string_view sql) {
  const std::string text(sql);
  return checked(connection, sqlite3_exec(connection, text.c_str(), nullptr, nullptr, nullptr));
}

Result<Statement> prepare_bound(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return statement;
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(std::move(bound.error()));
  return statement;
}

Result<void> execute(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->run();
}

// Strict: no row is no_rows_error, and NULL or another storage class in the first column is a type
// error.
Result<std::int64_t> query_int(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(no_rows_error());
  return statement->int_at(0);
}

// No row and NULL both give none. The parameter count must match exactly, through rebind, and the
// lenient read converts other storage classes to an integer.
Result<std::optional<std::int64_t>> query_optional_int(sqlite3* connection, std::string_view sql,
                                                       std::initializer_list<Param> params) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return statement->column_optional_int(0);
}

std::int64_t last_insert_rowid(sqlite3* connection) { return sqlite3_last_insert_rowid(connection); }

std::int64_t changed_rows(sqlite3* connection) { return sqlite3_changes64(connection); }

std::int64_t total_changed_rows(sqlite3* connection) { return sqlite3_total_changes64(connection); }

}  // namespace qel_sqlite
