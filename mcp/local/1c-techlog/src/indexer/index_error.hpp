// The failure of index work, with the texts the round reports.
#pragma once

#include <filesystem>
#include <string>

namespace qel_techlog_server::indexer::index_error {

struct IndexError {
  enum class Kind { CreateDir, Open, Locked, Schema, FloorRead, Write, Query };
  Kind kind = Kind::Open;
  std::filesystem::path path;  // the directory, index or floor file; empty for the others
  std::string error;           // DuckDB's or the system's text

  std::string to_string() const;
};

inline IndexError schema_error(std::string error) { return {IndexError::Kind::Schema, {}, std::move(error)}; }
inline IndexError write_error(std::string error) { return {IndexError::Kind::Write, {}, std::move(error)}; }
inline IndexError query_error(std::string error) { return {IndexError::Kind::Query, {}, std::move(error)}; }

}  // namespace qel_techlog_server::indexer::index_error
