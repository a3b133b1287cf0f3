/*
 * Builds the names of files kept beside an index and tells from the first twelve bytes whether a
 * file looks like a DuckDB database.
 */
#include "qel_platform/index_files.hpp"

#include <string>

#include "qel_platform/files.hpp"

namespace qel_platform::index_files {

// The suffix goes behind the whole name: "a.db" with ".wal" gives "a.db.wal", not "a.wal".
std::filesystem::path side_path(const std::filesystem::path& index_path, std::string_view suffix) {
  auto name = index_path.native();
  name.append(suffix);
  return std::filesystem::path(std::move(name));
}

bool has_duckdb_header(const std::filesystem::path& path) {
  // A checksum of 8 bytes, then the magic "DUCK".
  constexpr std::string_view magic = "DUCK";
  auto file = files::ReadOnlyFile::open(path);
  if (!file) return false;
  std::array<char, 12> head{};
  auto got = file->read_at(0, head);
  // A file shorter than twelve bytes cannot hold the header.
  if (!got || *got < head.size()) return false;
  return std::string_view(head.data() + 8, magic.size()) == magic;
}

}  // namespace qel_platform::index_files
