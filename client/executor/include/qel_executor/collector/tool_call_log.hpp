// The DEBUG record of one MCP tool call made by a collector task, with the
// fields the call records of the histories carry (the period and infobase
// members empty: these calls have none).
#pragma once

#include <cstdint>
#include <string_view>

namespace qel_executor::collector {

struct ToolCallRecord {
  std::string_view mcp_id;
  std::string_view tool;
  std::uint64_t duration_ms = 0;
  std::string_view outcome;  // "ok", "error" or "timeout"
  std::string_view error;
  std::string_view code;
  std::string_view timeout_s;
};

void log_tool_call(std::string_view target, std::string_view message, const ToolCallRecord& call);

}  // namespace qel_executor::collector
