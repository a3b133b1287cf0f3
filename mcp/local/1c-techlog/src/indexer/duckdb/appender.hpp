// Bulk rows into one table, column by column in table order. Rows reach
// the table on flush or close; close reports what flushing found.
#pragma once

#include <duckdb.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "indexer/duckdb/connection.hpp"
#include "indexer/duckdb/error.hpp"
#include "indexer/duckdb/result.hpp"

namespace qel_techlog_server::indexer::duckdb {

class Appender {
 public:
  static std::expected<Appender, DbError> create(Connection& connection, std::string_view table);

  Appender(Appender&& other) noexcept;
  Appender& operator=(Appender&& other) noexcept;
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;
  ~Appender();

  std::expected<void, DbError> append(Timestamp value);
  std::expected<void, DbError> append(std::uint64_t value);
  std::expected<void, DbError> append(std::string_view value);
  // NULL when absent.
  std::expected<void, DbError> append_optional(std::optional<std::string_view> value);
  std::expected<void, DbError> end_row();
  // Whole rows at once; the chunk's texts are copied before this returns.
  std::expected<void, DbError> append(duckdb_data_chunk chunk);
  std::expected<void, DbError> flush();
  std::expected<void, DbError> close();

 private:
  explicit Appender(duckdb_appender appender) : appender_(appender) {}
  std::expected<void, DbError> checked(duckdb_state state);

  duckdb_appender appender_ = nullptr;
};

}  // namespace qel_techlog_server::indexer::duckdb
