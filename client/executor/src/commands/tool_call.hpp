// tool_call_local: one tool of a running local MCP server, run for the
// window, with the user's consent where the tool needs it.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_executor/commands/confirmation.hpp"

namespace qel_executor::commands::tool_call {

struct ToolCallDeps {
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher;
  std::shared_ptr<confirmation::ConfirmationGate> gate;
  // The audit journal of the calls.
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  Stamp stamp;
};

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(ToolCallDeps deps);

}  // namespace qel_executor::commands::tool_call
