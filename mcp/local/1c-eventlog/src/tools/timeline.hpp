// timeline: a period of the log cut into intervals with counters and
// notable moments.
#pragma once

#include <optional>
#include <string>

#include "qel_base/json.hpp"
#include "tool_table.hpp"
#include "tools/tool_env.hpp"

namespace qel_eventlog_server::tools::timeline {

// The handler registered in the tool table: runs with the process's clock
// and workload.
tool_table::ToolResult timeline(const std::optional<std::string>& eventlog_path,
                                const qel_base::json::Value& arguments);

tool_table::ToolResult run(const std::optional<std::string>& eventlog_path, const qel_base::json::Value& arguments,
                           const ToolEnv& env);

// The same with every log counted record by record, as a text log is: the
// answer the database's counting of a SQLite log must equal.
tool_table::ToolResult run_by_records(const std::optional<std::string>& eventlog_path,
                                      const qel_base::json::Value& arguments, const ToolEnv& env);

}  // namespace qel_eventlog_server::tools::timeline
