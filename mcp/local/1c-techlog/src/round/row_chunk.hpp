// Rows of techlog_events as one DuckDB data chunk, filled column by column
// and appended whole: per-value appending cost the writer's thread more
// than the rows' own copying. The chunk's texts point into the portion's
// buffer, so a filled chunk is appended before the portion changes.
#pragma once

#include <duckdb.h>

#include <cstddef>
#include <span>

#include "indexer/duckdb/appender.hpp"
#include "indexer/duckdb/error.hpp"
#include "round/rows.hpp"

namespace qel_techlog_server::round {

class RowChunk {
 public:
  RowChunk();
  RowChunk(const RowChunk&) = delete;
  RowChunk& operator=(const RowChunk&) = delete;
  ~RowChunk();

  // The rows of the portion, as many chunks as they fill.
  std::expected<void, indexer::duckdb::DbError> append(indexer::duckdb::Appender& appender, const RowPortion& portion,
                                                       std::span<const EventRow> rows);

 private:
  void fill(const RowPortion& portion, std::span<const EventRow> rows);

  duckdb_data_chunk chunk_ = nullptr;
};

}  // namespace qel_techlog_server::round
