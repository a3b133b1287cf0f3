// The `aggregate_by_event` tool: per event name of a period, the count and
// the average, largest and 95th-percentile duration, most frequent first.
#pragma once

#include "indexer/context.hpp"
#include "tool_table.hpp"

namespace qel_techlog_server::tools::aggregate_by_event {

tool_table::ToolResult
aggregate_by_event(const indexer::IndexContext &index,
                   const tool_table::ToolContext &context,
                   const tool_table::Value &arguments);

tool_table::ToolHandler make_handler(indexer::IndexContext index);

} // namespace qel_techlog_server::tools::aggregate_by_event
