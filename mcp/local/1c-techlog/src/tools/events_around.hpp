// The `events_around` tool: the events within ±N seconds of a moment,
// oldest first, optionally of one event kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "indexer/context.hpp"
#include "tool_table.hpp"
#include "tools/query_args.hpp"
#include "tools/query_index.hpp"

namespace qel_techlog_server::tools::events_around {

std::expected<std::uint64_t, tool_table::RpcError>
window_seconds_arg(const tool_table::Value &arguments);

// Both ends included.
query::Filter window_params(query::QueryTime start, query::QueryTime end,
                            const std::optional<std::string> &event_name);

tool_table::ToolResult events_around(const indexer::IndexContext &index,
                                     const tool_table::ToolContext &context,
                                     const tool_table::Value &arguments);

tool_table::ToolHandler make_handler(indexer::IndexContext index);

} // namespace qel_techlog_server::tools::events_around
