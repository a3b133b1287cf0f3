// Damage planted in a store's file for tests: the leaf pages of the b-trees
// a filter names overwritten with garbage, as a disk that lost them would.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qel_metrics_store::testing {

// The leaf pages of the b-trees `where` names (a condition on dbstat's
// columns), after the log was moved into the file; false when none were found.
inline bool overwrite_leaf_pages(const std::filesystem::path& path, std::string_view where) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
    sqlite3_close(raw);
    return false;
  }
  sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  const std::string query = "SELECT pageno, pgsize FROM dbstat WHERE pagetype = 'leaf' AND " + std::string(where);
  std::vector<std::int64_t> pages;
  std::int64_t page_size = 0;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      pages.push_back(sqlite3_column_int64(statement, 0));
      page_size = sqlite3_column_int64(statement, 1);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(raw);
  if (pages.empty()) return false;
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const std::string garbage(static_cast<std::size_t>(page_size), '\xAB');
  for (const std::int64_t page : pages) {
    file.seekp((page - 1) * page_size);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  return file.good();
}

}  // namespace qel_metrics_store::testing
