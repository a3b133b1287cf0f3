/*
 * Gives tool calls one common shape in the debug log.
 */
#include "qel_executor/collector/tool_call_log.hpp"

#include "qel_observability/log.hpp"

namespace qel_executor::collector {

// Writes the same eleven fields for a success and a failure, so lines from different callers can
// be searched alike. The target and message are the caller's, and the record's code appears under
// error_code.
void log_tool_call(std::string_view target, std::string_view message, const ToolCallRecord& call) {
  qel_observability::debug(target, message,
                           {{"mcp_id", call.mcp_id},
                            {"tool", call.tool},
                            {"duration_ms", call.duration_ms},
                            {"outcome", call.outcome},
                            {"from", ""},
                            {"to", ""},
                            {"bases", ""},
                            {"infobase", ""},
                            {"error", call.error},
                            {"error_code", call.code},
                            {"timeout_s", call.timeout_s}});
}

}  // namespace qel_executor::collector
