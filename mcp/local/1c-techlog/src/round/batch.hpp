// Rows of several files in one transaction with the files' read marks,
// committed once it holds a row group's worth, or when the round stops;
// long records commit sooner, by the bytes of their texts.
// Committing by portions left a partly filled row group that every
// checkpoint compressed again, and paid a commit per portion. A larger
// transaction would go straight into the file, but DuckDB then compresses
// it on the appending thread alone; at a checkpoint both of its threads
// do, which is faster here. Rows and marks commit or roll back together: a
// mark never claims rows that are not stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "format/file_key.hpp"
#include "indexer/duckdb/appender.hpp"
#include "indexer/duckdb/connection.hpp"
#include "round/row_chunk.hpp"
#include "round/rows.hpp"

namespace qel_techlog_server::round {

class Batch {
 public:
  Batch(indexer::duckdb::Connection& connection, std::size_t commit_rows, std::size_t commit_bytes)
      : connection_(connection),
        commit_rows_(commit_rows == 0 ? 1 : commit_rows),
        commit_bytes_(commit_bytes == 0 ? 1 : commit_bytes) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // What was not committed is rolled back.
  ~Batch() { rollback(); }

  // Rows the batch takes before its commit is due; at least one.
  std::size_t room() const { return rows_ < commit_rows_ ? commit_rows_ - rows_ : 1; }
  bool due() const { return rows_ >= commit_rows_ || bytes_ >= commit_bytes_; }

  // Rows of the portion, and the end of the last as its file's read mark.
  std::expected<void, indexer::duckdb::DbError> add(const RowPortion& portion, std::span<const EventRow> rows);
  // Nothing to do when empty. A failure rolls everything back.
  std::expected<void, indexer::duckdb::DbError> commit();
  void rollback();

 private:
  std::expected<void, indexer::duckdb::DbError> begin();
  std::expected<void, indexer::duckdb::DbError> write_marks();

  indexer::duckdb::Connection& connection_;
  std::size_t commit_rows_;
  std::size_t commit_bytes_;
  bool open_ = false;
  std::optional<indexer::duckdb::Appender> appender_;
  RowChunk chunk_;
  std::vector<std::pair<format::stream::FileKey, std::uint64_t>> marks_;
  std::size_t rows_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace qel_techlog_server::round
