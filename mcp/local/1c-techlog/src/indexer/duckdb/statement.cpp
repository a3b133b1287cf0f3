/*
 * Binds values to a prepared DuckDB statement by position and runs it, turning the C API's state
 * codes into DbError. The bind overloads all end in checked, while execute reads its error from
 * the result. A move leaves a null handle behind, so the statement is destroyed once.
 */
#include "indexer/duckdb/statement.hpp"

#include <fmt/format.h>

#include <utility>

namespace qel_techlog_server::indexer::duckdb {

Statement::Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (statement_ != nullptr) duckdb_destroy_prepare(&statement_);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (statement_ != nullptr) duckdb_destroy_prepare(&statement_);
}

std::expected<void, DbError> Statement::checked(duckdb_state state, std::uint64_t index) {
  if (state == DuckDBSuccess) return {};
  const char* message = duckdb_prepare_error(statement_);
  // When DuckDB gives no text, the error still names the position, as in "parameter 2 could not be
  // bound".
  return std::unexpected(
      DbError{message != nullptr ? std::string(message) : fmt::format("parameter {} could not be bound", index)});
}

std::expected<void, DbError> Statement::bind(std::uint64_t index, std::string_view value) {
  // The length goes along with the pointer, since a string_view need not end in a zero byte.
  return checked(duckdb_bind_varchar_length(statement_, index, value.data(), value.size()), index);
}

std::expected<void, DbError> Statement::bind(std::uint64_t index, std::uint64_t value) {
  return checked(duckdb_bind_uint64(statement_, index, value), index);
}

std::expected<void, DbError> Statement::bind(std::uint64_t index, Timestamp value) {
  return checked(duckdb_bind_timestamp(statement_, index, duckdb_timestamp{value.micros}), index);
}

std::expected<void, DbError> Statement::bind_null(std::uint64_t index) {
  return checked(duckdb_bind_null(statement_, index), index);
}

std::expected<Result, DbError> Statement::execute() {
  duckdb_result raw{};
  const auto state = duckdb_execute_prepared(statement_, &raw);
  // Ownership is taken before the state is checked, because a failed execution also leaves a
  // result to destroy. The error text is read through `raw` while `result` still keeps that memory
  // alive.
  Result result(raw);
  if (state != DuckDBSuccess) {
    const char* message = duckdb_result_error(&raw);
    return std::unexpected(DbError{message != nullptr ? message : "query failed"});
  }
  return result;
}

}  // namespace qel_techlog_server::indexer::duckdb
