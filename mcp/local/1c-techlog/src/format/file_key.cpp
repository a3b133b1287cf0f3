/*
 * Derives the key of a log file from the last two parts of its path, and sorts paths with one
 * comparison used in both directions.
 */
#include "format/file_key.hpp"

#include <algorithm>

#include "format/utf8_prefix.hpp"

namespace qel_techlog_server::format::stream {

namespace fs = std::filesystem;

namespace {

std::string utf8_or_empty(const fs::path& name) {
  std::string text = name.string();
  return valid_utf8(text) ? text : std::string{};
}

// The directory counts only between equal names: b/01.log goes before a/02.log.
bool oldest_before(const fs::path& a, const fs::path& b) {
  // A path without a file name gives the empty name, which sorts first.
  const int by_name = a.filename().native().compare(b.filename().native());
  if (by_name != 0) return by_name < 0;
  return a.compare(b) < 0;
}

}  // namespace

FileKey file_key(const fs::path& path) {
  return FileKey{utf8_or_empty(path.parent_path().filename()), utf8_or_empty(path.filename())};
}

void sort_files_oldest_first(std::vector<fs::path>& files) {
  std::stable_sort(files.begin(), files.end(), oldest_before);
}

void sort_files_newest_first(std::vector<fs::path>& files) {
  // Swapped arguments, not a negated result: equal paths must compare false both ways.
  std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return oldest_before(b, a); });
}

}  // namespace qel_techlog_server::format::stream
