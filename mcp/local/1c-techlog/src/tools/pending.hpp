// Stand-ins for the tools whose work is not part of this build yet: each
// answers that the tool is not available, after the same initialize check
// the real tool makes. The health check's directory count lives here too,
// until the technological-log directory scan replaces it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool_table.hpp"

namespace qel_techlog_server::tools::pending {

// The tools still waiting for their handlers.
std::vector<std::pair<std::string_view, tool_table::ToolHandler>> handlers();

struct DirCounts {
  std::uint64_t process_dirs = 0;
  std::uint64_t log_files = 0;
};

// Process subdirectories of `techlog_dir` and the `.log` files in them; the
// error is the scan's failure text.
std::expected<DirCounts, std::string> count_techlog_dir(const std::string& techlog_dir);

}  // namespace qel_techlog_server::tools::pending
