// A prepared statement whose result is read as a stream of column batches,
// so a large result is never held whole. Values travel only as parameters.
#pragma once

#include <duckdb.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "indexer/duckdb/connection.hpp"

namespace qel_techlog_server::tools::query {

using indexer::duckdb::DbError;

// One batch of columns of a streamed result.
class Batch {
 public:
  explicit Batch(duckdb_data_chunk chunk) : chunk_(chunk) {}
  Batch(Batch&& other) noexcept;
  Batch& operator=(Batch&& other) = delete;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch();

  std::uint64_t column_count() const { return duckdb_data_chunk_get_column_count(chunk_); }
  std::uint64_t size() const { return duckdb_data_chunk_get_size(chunk_); }
  duckdb_vector column(std::uint64_t index) const { return duckdb_data_chunk_get_vector(chunk_, index); }

 private:
  duckdb_data_chunk chunk_ = nullptr;
};

duckdb_type column_type(duckdb_vector column);

class Stream {
 public:
  explicit Stream(duckdb_result result) : result_(result) {}
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) = delete;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  // None once the result is exhausted.
  std::expected<std::optional<Batch>, DbError> next();

 private:
  duckdb_result result_{};
  bool owned_ = true;
};

class StreamStatement {
 public:
  static std::expected<StreamStatement, DbError> prepare(indexer::duckdb::Connection& connection, std::string_view sql);
  StreamStatement(StreamStatement&& other) noexcept;
  StreamStatement& operator=(StreamStatement&& other) = delete;
  StreamStatement(const StreamStatement&) = delete;
  StreamStatement& operator=(const StreamStatement&) = delete;
  ~StreamStatement();

  // 1-based, as DuckDB counts parameters.
  std::expected<void, DbError> bind(std::uint64_t index, std::string_view value);
  std::expected<Stream, DbError> execute();

 private:
  explicit StreamStatement(duckdb_prepared_statement statement) : statement_(statement) {}
  duckdb_prepared_statement statement_ = nullptr;
};

}  // namespace qel_techlog_server::tools::query
