// The call body of qel-metrics: the tool by name, its arguments, the body
// under the store's lock, and the two log events of every call.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "metrics_mcp/common.hpp"
#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_executor/metrics_mcp/mod.hpp"

namespace qel_executor::metrics_mcp {

// The answer, or the server's error as it is logged.
boost::asio::awaitable<std::expected<Json, MetricsMcpError>> call(const MetricsMcpDeps& deps, const std::string& tool,
                                                                  const Json& arguments);

// The JSON-RPC error of a failed call: data {qel_code, human_message}.
qel_exec_core::mcp_host::McpError to_mcp_error(std::int64_t rpc_code, const std::string& display,
                                               std::string_view qel_code, const std::string& human_message);

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed);

}  // namespace qel_executor::metrics_mcp
