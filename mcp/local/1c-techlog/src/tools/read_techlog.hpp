// The read test of the technological-log directory: scan it, parse every
// record of its first log file and answer with counts only.
#pragma once

#include "tool_table.hpp"

namespace qel_techlog_server::tools::read_techlog {

tool_table::ToolResult read_techlog(const tool_table::ToolContext& context, const tool_table::Value& arguments);

}  // namespace qel_techlog_server::tools::read_techlog
