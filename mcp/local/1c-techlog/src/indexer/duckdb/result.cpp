/*
 * Owns a DuckDB result and turns its cells into optionals. The typed readers first ask is_null,
 * because the C API's value functions give a plain value for a NULL cell too. A move copies the C
 * struct and clears owned_ in the source, so just one object frees the result.
 */
#include "indexer/duckdb/result.hpp"

#include <utility>

namespace qel_techlog_server::indexer::duckdb {

Result::Result(Result&& other) noexcept : result_(other.result_), owned_(std::exchange(other.owned_, false)) {}

Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    // The result held until now must go before its struct is overwritten, or its memory could no
    // longer be reached.
    if (owned_) duckdb_destroy_result(&result_);
    result_ = other.result_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

Result::~Result() {
  if (owned_) duckdb_destroy_result(&result_);
}

std::uint64_t Result::row_count() { return duckdb_row_count(&result_); }

std::uint64_t Result::rows_changed() { return duckdb_rows_changed(&result_); }

bool Result::is_null(std::uint64_t col, std::uint64_t row) { return duckdb_value_is_null(&result_, col, row); }

std::optional<std::int64_t> Result::int64(std::uint64_t col, std::uint64_t row) {
  if (is_null(col, row)) return std::nullopt;
  return duckdb_value_int64(&result_, col, row);
}

std::optional<std::uint64_t> Result::uint64(std::uint64_t col, std::uint64_t row) {
  if (is_null(col, row)) return std::nullopt;
  return duckdb_value_uint64(&result_, col, row);
}

std::optional<Timestamp> Result::timestamp(std::uint64_t col, std::uint64_t row) {
  if (is_null(col, row)) return std::nullopt;
  return Timestamp{duckdb_value_timestamp(&result_, col, row).micros};
}

std::optional<std::string> Result::text(std::uint64_t col, std::uint64_t row) {
  if (is_null(col, row)) return std::nullopt;
  char* value = duckdb_value_varchar(&result_, col, row);
  if (value == nullptr) return std::nullopt;
  // DuckDB allocates this text for the caller, so it is copied first and then given back with
  // duckdb_free.
  std::string copy(value);
  duckdb_free(value);
  return copy;
}

}  // namespace qel_techlog_server::indexer::duckdb
