// Files that live next to the index, named by appending a suffix to the
// index file's full name. The suffixes are those the executor's clear and
// move know too.
#pragma once

#include <filesystem>
#include <string_view>

#include "qel_platform/index_files.hpp"

namespace qel_techlog_server::indexer::side_files {

using qel_platform::index_files::has_duckdb_header;
using qel_platform::index_files::kLeftoverSuffixes;

std::filesystem::path side_file_path(const std::filesystem::path& index_path, std::string_view suffix);

// The directory that holds the index ("." when the path has none).
std::filesystem::path index_dir(const std::filesystem::path& index_path);

}  // namespace qel_techlog_server::indexer::side_files
