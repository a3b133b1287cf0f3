// Rows of several files in one transaction with the files' read marks,
// committed once it holds its rows' worth, or when the round stops; long
// records commit sooner, by the bytes of their texts.
// The rows go in with one INSERT ... SELECT over an Arrow stream, which
// DuckDB reads on a thread of the batch while the round goes on parsing;
// its parallel insert compresses them on both of its threads, where an
// appender leaves that to the appending thread alone. While the insert
// runs the connection is DuckDB's: the round touches the index only after
// a commit. Committing by portions left a partly
// filled row group that every checkpoint compressed again. Rows and marks
// commit or roll back together: a mark never claims rows that are not
// stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "format/file_key.hpp"
#include "indexer/duckdb/connection.hpp"
#include "round/row_stream.hpp"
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
  // What was not committed is dropped.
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
  // The insert's outcome, once it has read everything.
  std::expected<void, indexer::duckdb::DbError> end_insert();
  std::expected<void, indexer::duckdb::DbError> write_marks();

  indexer::duckdb::Connection& connection_;
  std::size_t commit_rows_;
  std::size_t commit_bytes_;
  RowStream rows_stream_{row_group_rows};
  bool open_ = false;
  std::expected<void, indexer::duckdb::DbError> inserted_;
  std::thread insert_;
  std::vector<std::pair<format::stream::FileKey, std::uint64_t>> marks_;
  std::size_t rows_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace qel_techlog_server::round
