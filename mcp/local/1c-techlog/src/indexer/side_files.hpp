// Files that live next to the index, named by appending a suffix to the
// index file's full name.
#pragma once

#include <filesystem>
#include <string_view>

namespace qel_techlog_server::indexer::side_files {

std::filesystem::path side_file_path(const std::filesystem::path& index_path, std::string_view suffix);

// The directory that holds the index ("." when the path has none).
std::filesystem::path index_dir(const std::filesystem::path& index_path);

// Whether the file starts with DuckDB's file header. Only such files are
// ever moved aside or deleted as damaged index copies.
bool has_duckdb_header(const std::filesystem::path& path);

}  // namespace qel_techlog_server::indexer::side_files
