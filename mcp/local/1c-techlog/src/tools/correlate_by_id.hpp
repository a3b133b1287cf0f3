// The `correlate_by_id` tool: the events of one session or one connection,
// oldest first.
#pragma once

#include <array>
#include <string_view>

#include "indexer/context.hpp"
#include "tool_table.hpp"

namespace qel_techlog_server::tools::correlate_by_id {

inline constexpr std::array<std::string_view, 2> ALLOWED_ID_KINDS = {
    "sessionid", "connectid"};

tool_table::ToolResult correlate_by_id(const indexer::IndexContext &index,
                                       const tool_table::ToolContext &context,
                                       const tool_table::Value &arguments);

tool_table::ToolHandler make_handler(indexer::IndexContext index);

} // namespace qel_techlog_server::tools::correlate_by_id
