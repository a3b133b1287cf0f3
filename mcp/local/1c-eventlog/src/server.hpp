// The method dispatcher: initialize, qel/health, tools/list, tools/call and
// shutdown. It never writes to the streams and never ends the program.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrpc.hpp"
#include "qel_base/json.hpp"
#include "qel_platform/clock.hpp"
#include "tool_table.hpp"

namespace qel_eventlog_server::server {

struct ServerState {
  std::optional<std::string> eventlog_path;  // from the last successful initialize
  std::vector<qel_base::json::Value> tool_list;
  tool_table::ToolTable tool_table;
  std::shared_ptr<const qel_platform::Clock> clock;
};

std::expected<qel_base::json::Value, jsonrpc::RpcError> handle_request(ServerState& state, std::string_view method,
                                                                      const qel_base::json::Value& params);

}  // namespace qel_eventlog_server::server
