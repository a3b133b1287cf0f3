// A materialised query result. Cells are read by column and row; a NULL
// cell reads as nothing.
#pragma once

#include <duckdb.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qel_techlog_server::indexer::duckdb {

// Microseconds since 1970-01-01 00:00:00 of a zone-less TIMESTAMP.
struct Timestamp {
  std::int64_t micros = 0;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

class Result {
 public:
  explicit Result(duckdb_result result) : result_(result) {}
  Result(Result&& other) noexcept;
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result();

  std::uint64_t row_count();
  // Rows inserted, updated or deleted by the statement.
  std::uint64_t rows_changed();

  bool is_null(std::uint64_t col, std::uint64_t row);
  std::optional<std::int64_t> int64(std::uint64_t col, std::uint64_t row);
  std::optional<std::uint64_t> uint64(std::uint64_t col, std::uint64_t row);
  std::optional<Timestamp> timestamp(std::uint64_t col, std::uint64_t row);
  std::optional<std::string> text(std::uint64_t col, std::uint64_t row);

 private:
  duckdb_result result_{};
  bool owned_ = true;
};

}  // namespace qel_techlog_server::indexer::duckdb
