// `qel-metrics`, the metrics store's MCP server inside the program: digests
// of the series history and of the notable moments, called by the launcher
// like a child server but without a process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_core/tool_invoke.hpp"
#include "qel_executor/collector/update/store_holder.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::metrics_mcp {

inline constexpr std::string_view kServerId = "qel-metrics";

struct MetricsMcpDeps {
  // The store as each call finds it; a call holds its lock for the whole
  // tool body, on the blocking pool (a thread of its own when none). While
  // this build cannot read it every call answers why.
  std::shared_ptr<collector::update::StoreHolder> store;
  std::shared_ptr<const qel_platform::Clock> clock;
  boost::asio::any_io_executor blocking;
};

// `history_digest` then `moments_digest`, read afresh from the embedded
// documents.
std::vector<qel_exec_core::mcp_host::ToolDescriptor> tools();

std::shared_ptr<qel_exec_core::tool_invoke::McpAdapter> make_server(MetricsMcpDeps deps);

}  // namespace qel_executor::metrics_mcp
