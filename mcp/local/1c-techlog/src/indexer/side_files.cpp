/*
 * Computes paths beside the index; a bare file name such as "index.duckdb" has no parent part, so
 * its directory is given as ".".
 */
#include "indexer/side_files.hpp"

namespace qel_techlog_server::indexer::side_files {

std::filesystem::path side_file_path(const std::filesystem::path& index_path, std::string_view suffix) {
  return qel_platform::index_files::side_path(index_path, suffix);
}

std::filesystem::path index_dir(const std::filesystem::path& index_path) {
  auto parent = index_path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace qel_techlog_server::indexer::side_files
