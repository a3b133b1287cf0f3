// search_events: the newest events that pass every given criterion.
#pragma once

#include <optional>
#include <string>

#include "qel_base/json.hpp"
#include "tool_table.hpp"
#include "tools/tool_env.hpp"

namespace qel_eventlog_server::tools::search_events {

// The handler registered in the tool table: runs with the process's clock
// and workload.
tool_table::ToolResult search_events(const std::optional<std::string>& eventlog_path,
                                     const qel_base::json::Value& arguments);

tool_table::ToolResult run(const std::optional<std::string>& eventlog_path, const qel_base::json::Value& arguments,
                           const ToolEnv& env);

}  // namespace qel_eventlog_server::tools::search_events
