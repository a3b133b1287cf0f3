#include "qel_exec_core/db/statement.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <string>
#include <type_traits>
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

namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

ClientDbError Statement::type_error(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return ClientDbError::sqlite(SqliteError{
      SQLITE_MISMATCH, SQLITE_MISMATCH,
      fmt::format("invalid column type {} at index: {}, name: {}",
                  storage_class_name(sqlite3_column_type(statement_, column)), column,
                  name == nullptr ? "" : name)});
}

ClientDbError Statement::conversion_error(int column, std::string_view cause) const {
  const char* name = sqlite3_column_name(statement_, column);
  return ClientDbError::sqlite(SqliteError{
      SQLITE_MISMATCH, SQLITE_MISMATCH,
      fmt::format("conversion error from type {} at index: {}, name: {}, {}",
                  storage_class_name(sqlite3_column_type(statement_, column)), column,
                  name == nullptr ? "" : name, cause)});
}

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

DbResult<void> Statement::bind_all(std::span<const Param> params) {
  int index = 0;
  for (const Param& param : params) {
    ++index;
    auto bound = std::visit(
        [&](const auto& value) -> DbResult<void> {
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

DbResult<int> Statement::column_named(std::string_view name) const {
  const int index = column_index(name);
  if (index < 0) {
    return std::unexpected(ClientDbError::sqlite(
        SqliteError{SQLITE_RANGE, SQLITE_RANGE, fmt::format("invalid column name: {}", name)}));
  }
  return index;
}

DbResult<std::string> Statement::text_at(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::unexpected(type_error(column));
  return column_text(column);
}

DbResult<std::optional<std::string>> Statement::optional_text_at(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  return text_at(column);
}

DbResult<std::int64_t> Statement::int_at(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column));
  return column_int(column);
}

DbResult<std::optional<std::int64_t>> Statement::optional_int_at(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  return int_at(column);
}

DbResult<double> Statement::real_at(int column) const {
  const int type = sqlite3_column_type(statement_, column);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::unexpected(type_error(column));
  return column_double(column);
}

DbResult<std::optional<double>> Statement::optional_real_at(int column) const {
  if (is_null(column)) return std::optional<double>();
  return real_at(column);
}

DbResult<void> execute(sqlite3* connection, std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(connection, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(ClientDbError::sqlite(last_sqlite_error(connection, rc)));
  return {};
}

DbResult<Statement> prepare_bound(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return statement;
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(std::move(bound.error()));
  return statement;
}

DbResult<void> execute(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->run();
}

DbResult<std::int64_t> query_int(sqlite3* connection, std::string_view sql, std::initializer_list<Param> params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(no_rows_error());
  return statement->int_at(0);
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

std::int64_t last_insert_rowid(sqlite3* connection) { return sqlite3_last_insert_rowid(connection); }

std::int64_t changed_rows(sqlite3* connection) { return sqlite3_changes64(connection); }

ClientDbError no_rows_error() {
  return ClientDbError::sqlite(SqliteError{SQLITE_NOTFOUND, SQLITE_NOTFOUND, "Query returned no rows"});
}

}  // namespace qel_exec_core::db
