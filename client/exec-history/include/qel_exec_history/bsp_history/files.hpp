// The export files of an infobase's export folder: their names, the time
// written in each, and the folder's listing in name order.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qel_exec_history::bsp_history::files {

// The folder inside the export folder where files that will not read are kept.
inline constexpr std::string_view kAsideDir = "qel-aside";

struct ExportFile {
  std::filesystem::path path;
  std::string name;
  std::int64_t name_time = 0;  // Unix seconds, read as UTC
};

// "YYYY-MM-DD HH-MM-SS-<digits>.xml" gives the time in it; any other name gives none.
std::optional<std::int64_t> parse_export_name(std::string_view name);

// Plain files with export names, in name order.
std::expected<std::vector<ExportFile>, std::error_code> list_export_files(const std::filesystem::path& dir);

// Texts by their bytes taken as unsigned values; a prefix comes first.
bool text_before(std::string_view a, std::string_view b);
// Export-file name order, stable.
void sort_by_name(std::vector<ExportFile>& files);

}  // namespace qel_exec_history::bsp_history::files
