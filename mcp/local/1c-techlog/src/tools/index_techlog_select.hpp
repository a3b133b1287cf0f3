// Which log files of a scan one index job reads, and in what order.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "format/scan.hpp"
#include "tools/index_techlog_args.hpp"

namespace qel_techlog_server::tools::index_techlog {

// "prefix*" matches directory names that begin with the prefix; any other
// pattern the exact name. Byte comparison.
bool matches_process_filter(const std::filesystem::path& file, std::string_view pattern);

std::vector<std::filesystem::path> select_files(const format::stream::TechlogScan& scan, const IndexArgs& args);

}  // namespace qel_techlog_server::tools::index_techlog
