// Rows of several files in one transaction with the files' read marks.
// DuckDB writes the rows of a transaction that fills a row group straight
// into the file; a smaller commit goes to the log and is written again at
// the next checkpoint. So a batch commits once it holds a row group's
// worth, or when the round stops. Rows and marks commit or roll back
// together: a mark never claims rows that are not stored.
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
#include "round/rows.hpp"

namespace qel_techlog_server::round {

class Batch {
 public:
  Batch(indexer::duckdb::Connection& connection, std::size_t commit_rows)
      : connection_(connection), commit_rows_(commit_rows == 0 ? 1 : commit_rows) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // What was not committed is rolled back.
  ~Batch() { rollback(); }

  // Rows the batch takes before its commit is due; at least one.
  std::size_t room() const { return rows_ < commit_rows_ ? commit_rows_ - rows_ : 1; }
  bool due() const { return rows_ >= commit_rows_; }

  // Rows of the portion, and the end of the last as its file's read mark.
  std::expected<void, indexer::duckdb::DbError> add(const RowPortion& portion, std::span<const EventRow> rows);
  // Nothing to do when empty. A failure rolls everything back.
  std::expected<void, indexer::duckdb::DbError> commit();
  void rollback();

 private:
  std::expected<void, indexer::duckdb::DbError> begin();
  std::expected<void, indexer::duckdb::DbError> append_rows(const RowPortion& portion,
                                                           std::span<const EventRow> rows);
  std::expected<void, indexer::duckdb::DbError> write_marks();

  indexer::duckdb::Connection& connection_;
  std::size_t commit_rows_;
  bool open_ = false;
  std::optional<indexer::duckdb::Appender> appender_;
  std::vector<std::pair<format::stream::FileKey, std::uint64_t>> marks_;
  std::size_t rows_ = 0;
};

}  // namespace qel_techlog_server::round
