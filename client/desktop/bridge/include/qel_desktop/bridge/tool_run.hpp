// The local run of one tool call of the service: the launcher that serves
// it, one call at a time per infobase-bound server and infobase, the user's
// consent for a destructive tool, and the checked call with one respawn.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_desktop/bridge/launch_settings.hpp"
#include "qel_desktop/bridge/pair_locks.hpp"
#include "qel_desktop/bridge/session_tables.hpp"
#include "qel_desktop/bridge/tool_run_error.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_platform/random.hpp"

namespace qel_desktop::bridge {

using qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher;
using qel_exec_launcher::local_mcp_launcher::launcher::ToolCallResult;

// The three servers that work on one infobase at a time.
bool is_infobase_bound(std::string_view mcp_id);

// The profile as the call takes it; without a row, tenant "default" and an
// empty object, not committed.
struct ProfilePair {
  std::string tenant_id = "default";
  Json extra = Json::object();
  bool committed = false;
};

struct ToolRunState {
  ToolRunState(LocalMcpLauncher shared, std::shared_ptr<SessionTables> session_tables,
               std::shared_ptr<qel_executor::commands::confirmation::ConfirmationGate> confirmation_gate,
               std::shared_ptr<qel_platform::Random> ids)
      : launcher(std::move(shared)),
        tables(std::move(session_tables)),
        gate(std::move(confirmation_gate)),
        random(std::move(ids)) {}

  LocalMcpLauncher launcher;  // unscoped, shared by every call
  std::shared_ptr<SessionTables> tables;
  std::shared_ptr<qel_executor::commands::confirmation::ConfirmationGate> gate;
  std::shared_ptr<qel_platform::Random> random;  // confirmation request ids
  PairLocks locks;
  launch_settings::RememberedSettings settings;

  // After the last conversation on the infobase ended: its scoped server
  // processes go and their remembered settings with them.
  void forget_infobase(const std::string& infobase_id);
};

// Where the run publishes the launcher it chose, before it asks for the
// server, so that a run dropped at its deadline can find the process.
using PublishedLauncher = std::optional<LocalMcpLauncher>;

// The server of a call, chosen for the conversation's infobase and started
// when it is not running yet; the infobase's turn is held while it lives.
struct OpenedServer {
  std::optional<PairLocks::Held> turn;
  LocalMcpLauncher chosen;
  std::shared_ptr<qel_exec_core::tool_invoke::McpAdapter> adapter;
};

boost::asio::awaitable<std::expected<OpenedServer, LaunchError>> open_server(ToolRunState& state,
                                                                             const ToolCallRequest& request,
                                                                             const ProfilePair& profile,
                                                                             PublishedLauncher& published);

boost::asio::awaitable<std::expected<ToolCallResult, ToolRunError>> run_local_tool(ToolRunState& state,
                                                                                   const ToolCallRequest& request,
                                                                                   const ProfilePair& profile,
                                                                                   PublishedLauncher& published);

}  // namespace qel_desktop::bridge
