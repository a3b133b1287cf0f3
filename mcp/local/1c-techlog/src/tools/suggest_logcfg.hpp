// The logcfg.xml proposal for one diagnostic scenario: a pure text
// generator that touches no file and needs no initialize.
#pragma once

#include <expected>
#include <vector>

#include "tool_table.hpp"
#include "tools/suggest_logcfg_xml.hpp"

namespace qel_techlog_server::tools::suggest_logcfg {

// The scenario's event blocks in order.
std::expected<std::vector<LogcfgEvent>, jsonrpc::RpcError> scenario_events(const LogcfgRequest& request);

tool_table::ToolResult suggest_logcfg(const tool_table::ToolContext& context, const tool_table::Value& arguments);

}  // namespace qel_techlog_server::tools::suggest_logcfg
