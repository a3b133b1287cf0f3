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

// The same with every log counted over its records built one by one: the
// answer that the database's counting of a SQLite log and the counting of a
// text log from its records' codes must equal.
tool_table::ToolResult run_by_records(const std::optional<std::string>& eventlog_path,
                                      const qel_base::json::Value& arguments, const ToolEnv& env);

}  // namespace qel_eventlog_server::tools::timeline
