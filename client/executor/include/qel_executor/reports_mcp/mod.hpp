// `qel-reports`, the performance report's MCP server inside the program:
// the same report the window builds, retold for the assistant.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_core/tool_invoke.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_executor/collector/update/store_holder.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_executor::reports_mcp {

inline constexpr std::string_view kServerId = "qel-reports";

struct ReportsMcpDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  // The window commands' store as each call finds it; none when it did not open.
  std::shared_ptr<collector::update::StoreHolder> metrics;
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher;
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
  boost::asio::any_io_executor blocking;
};

// `digest`, read afresh from its embedded document.
std::vector<qel_exec_core::mcp_host::ToolDescriptor> tools();

std::shared_ptr<qel_exec_core::tool_invoke::McpAdapter> make_server(ReportsMcpDeps deps);

}  // namespace qel_executor::reports_mcp
