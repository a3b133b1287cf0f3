// A prepared statement with positional parameters (1-based, as DuckDB
// counts them). Outside values always travel as parameters.
#pragma once

#include <duckdb.h>

#include <cstdint>
#include <expected>
#include <string_view>

#include "indexer/duckdb/error.hpp"
#include "indexer/duckdb/result.hpp"

namespace qel_techlog_server::indexer::duckdb {

// Move-only owner of a prepared handle. Bind the parameters first, then call execute, which
// returns a Result with its own lifetime.
class Statement {
 public:
  explicit Statement(duckdb_prepared_statement statement) : statement_(statement) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  std::expected<void, DbError> bind(std::uint64_t index, std::string_view value);
  std::expected<void, DbError> bind(std::uint64_t index, std::uint64_t value);
  std::expected<void, DbError> bind(std::uint64_t index, Timestamp value);
  // A separate name, since a NULL has no value whose type could choose an overload.
  std::expected<void, DbError> bind_null(std::uint64_t index);

  std::expected<Result, DbError> execute();

 private:
  // Passes success through; `index` serves only the fallback error text.
  std::expected<void, DbError> checked(duckdb_state state, std::uint64_t index);

  // Null after a move, which tells the destructor and the move assignment that there is nothing to
  // destroy.
  duckdb_prepared_statement statement_ = nullptr;
};

}  // namespace qel_techlog_server::indexer::duckdb
