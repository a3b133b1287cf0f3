/*
 * Narrows a scan to the files that pass each filter set in the arguments, then sorts what is left.
 */
#include "tools/index_techlog_select.hpp"

#include "format/file_key.hpp"
#include "format/utf8_prefix.hpp"

namespace qel_techlog_server::tools::index_techlog {

namespace stream = format::stream;

bool matches_process_filter(const std::filesystem::path& file, std::string_view pattern) {
  const auto parent = file.parent_path().filename().string();
  // A directory name that is not valid UTF-8 matches no pattern, not even a lone `*`.
  if (parent.empty() || !format::valid_utf8(parent)) return false;
  // `rphost*` is cut to `rphost`, so `rphost_1234` matches; a lone `*` leaves an empty prefix,
  // which every name that gets here begins with.
  if (pattern.ends_with('*')) return std::string_view(parent).starts_with(pattern.substr(0, pattern.size() - 1));
  return parent == pattern;
}

std::vector<std::filesystem::path> select_files(const stream::TechlogScan& scan, const IndexArgs& args) {
  std::vector<std::filesystem::path> kept;
  for (const auto& file : scan.files) {
    if (args.process_filter && !matches_process_filter(file, *args.process_filter)) continue;
    if (!format::timestamp::file_in_window(file, args.from, args.to)) continue;
    // A whole hour below the age bound would be pruned again in this round.
    if (args.prune_before && !format::timestamp::file_in_window(file, args.prune_before, std::nullopt)) continue;
    kept.push_back(file);
  }
  if (args.newest_first) {
    stream::sort_files_newest_first(kept);
  } else {
    stream::sort_files_oldest_first(kept);
  }
  return kept;
}

}  // namespace qel_techlog_server::tools::index_techlog
