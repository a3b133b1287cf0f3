/*
 * Takes the start time of an event file from its name alone, without opening it: the directory and
 * the extension are cut off and the rest is parsed.
 */
#include "format/file_time.hpp"

#include <filesystem>
#include <string>

namespace qel_eventlog_server::format {

std::optional<NaiveDateTime> lgp_file_time(std::string_view path) {
  const std::string name = std::filesystem::path(std::string(path)).filename().string();
  if (name.empty()) return std::nullopt;
  std::string_view stem = name;
  if (name != "..") {
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) stem = stem.substr(0, dot);
  }
  return parse_compact_datetime(stem);
}

}  // namespace qel_eventlog_server::format
