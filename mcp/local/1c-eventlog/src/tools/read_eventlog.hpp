// test.read_eventlog: proves that the configured directory opens and parses,
// and reports sizes only, never the content of an event.
#pragma once

#include <optional>
#include <string>

#include "qel_base/json.hpp"
#include "tool_table.hpp"

namespace qel_eventlog_server::tools::read_eventlog {

// The handler registered in the tool table; the arguments are ignored.
tool_table::ToolResult read_eventlog(const std::optional<std::string>& eventlog_path,
                                     const qel_base::json::Value& arguments);

}  // namespace qel_eventlog_server::tools::read_eventlog
