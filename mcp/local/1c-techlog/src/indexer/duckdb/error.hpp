// A failure reported by DuckDB, carrying its own message text: callers look
// for lock and damage texts in it.
#pragma once

#include <string>

namespace qel_techlog_server::indexer::duckdb {

struct DbError {
  std::string message;
};

}  // namespace qel_techlog_server::indexer::duckdb
