#include "indexer/side_files.hpp"

#include <array>
#include <string>

#include "qel_platform/files.hpp"

namespace qel_techlog_server::indexer::side_files {

std::filesystem::path side_file_path(const std::filesystem::path& index_path, std::string_view suffix) {
  auto name = index_path.native();
  name.append(suffix);
  return std::filesystem::path(std::move(name));
}

std::filesystem::path index_dir(const std::filesystem::path& index_path) {
  auto parent = index_path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

bool has_duckdb_header(const std::filesystem::path& path) {
  // A checksum of 8 bytes, then the magic "DUCK".
  constexpr std::string_view magic = "DUCK";
  auto file = qel_platform::files::ReadOnlyFile::open(path);
  if (!file) return false;
  std::array<char, 12> head{};
  auto got = file->read_at(0, head);
  if (!got || *got < head.size()) return false;
  return std::string_view(head.data() + 8, magic.size()) == magic;
}

}  // namespace qel_techlog_server::indexer::side_files
