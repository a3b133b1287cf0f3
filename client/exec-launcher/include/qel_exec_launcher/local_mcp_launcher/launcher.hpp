// The handle through which the programs obtain and call their local MCP
// servers: one running process per cache key in the launcher's registry,
// started on first use from the catalogue, the committed profile and the
// secret store, reused by later calls, and started afresh when its
// transport breaks.
//
// A handle is cheap to copy; copies share the registry, the secret store,
// the background job and the package warnings. The makers set `background`,
// `call_timeout_override`, `background_job` and `login` on their own copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/mcp_host/host.hpp"
#include "qel_exec_core/mcp_host/job.hpp"
#include "qel_exec_core/tool_invoke.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_exec_launcher/local_mcp_launcher/infobase_admin.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launcher {

using Json = nlohmann::json;
using launch_spec::LaunchError;
using launch_spec::LaunchSpec;
using qel_exec_core::mcp_host::McpError;
using qel_exec_core::tool_invoke::LocalConsent;
using qel_exec_core::tool_invoke::McpAdapter;
using qel_exec_core::tool_invoke::ToolCatalog;
using qel_exec_core::tool_invoke::ToolRegistry;

using AdapterResult = std::expected<std::shared_ptr<McpAdapter>, LaunchError>;

// A 1C login that replaces the profile's one when this handle starts "1d-er".
struct OneCallLogin {
  std::string user;
  std::string password;  // a secret: never logged
};

// Starts a server from its plan; the timer is the one its host waits with.
using Spawner =
    std::function<boost::asio::awaitable<AdapterResult>(LaunchSpec, std::shared_ptr<qel_exec_proto::Timer>)>;

// One tool call: the server, the tool, its arguments and meta, and the
// committed profile's settings the caller took for it.
struct ToolCall {
  std::string mcp_id;
  std::string tool;
  Json arguments;
  std::optional<Json> meta;  // sent as `_meta` when present
  Json profile;
  // The local confirmation gate's consent, sent as the consent mark.
  std::optional<LocalConsent> consent;
  // Whose own infobase administrator the call may carry.
  infobase_admin::AdminScope admin_scope;
};

// A tool's answer and its output schema.
struct ToolCallResult {
  Json result;
  std::optional<Json> output_schema;
  // Secrets the call carried to the server, which its answer may echo.
  std::vector<std::string> secrets_sent;
  // The tool's checked input schema; null when its arguments are not checked.
  std::shared_ptr<const qel_exec_core::tool_args::InputValidator> input_validator;
};

struct LocalMcpLauncher {
  std::shared_ptr<ToolRegistry> registry;
  qel_keyring::SecretStoreHandle secret_store;
  Spawner spawner;
  std::shared_ptr<qel_exec_core::mcp_host::job::SharedJob> background_job;
  // Which servers' missing packages this run has warned about.
  std::shared_ptr<qel_exec_core::mcp_host::PackageWarnings> package_warnings;
  bool background = false;
  std::optional<std::chrono::nanoseconds> call_timeout_override;
  // The session infobase id: part of the cache key, and the servers bound to
  // an infobase start from its own settings.
  std::optional<std::string> scope;
  std::optional<OneCallLogin> login;
  // What the servers' calls and the timed calls wait with.
  std::shared_ptr<qel_exec_proto::Timer> timer = std::make_shared<qel_exec_proto::SteadyTimer>();

  LocalMcpLauncher clone_with_fresh_cache() const;
  // A fresh-cache copy for a background job: its calls cut at `call_timeout`
  // and marked as background work.
  LocalMcpLauncher background_copy(std::chrono::nanoseconds call_timeout) const;
  LocalMcpLauncher with_scope(std::string scope_text) const;

  // The server id, or the server id, "@" and the scope.
  std::string cache_key(std::string_view mcp_id) const;

  // The running server of the cache key, started when there is none. One
  // start per key at a time: callers that come meanwhile share its outcome.
  boost::asio::awaitable<AdapterResult> get_or_spawn(std::string mcp_id, Json profile) const;

  // A checked call with one respawn and retry when the transport broke. A
  // consent mark in the arguments or the meta is removed; the consent of the
  // local gate, when given, is sent as the mark.
  boost::asio::awaitable<std::expected<ToolCallResult, LaunchError>> call_tool(ToolCall call) const;

  // The process id of the cached server while it runs; never starts one.
  boost::asio::awaitable<std::optional<std::uint32_t>> is_running(std::string mcp_id) const;

  // One of the server's own methods ("qel/health", "qel/job_status", …).
  boost::asio::awaitable<std::expected<Json, LaunchError>> request(std::string mcp_id, std::string method, Json params,
                                                                   Json profile) const;

  // Drops the server under this launcher's key; the next call starts a new one.
  void evict(std::string_view mcp_id) const;
};

LocalMcpLauncher new_launcher(std::shared_ptr<ToolRegistry> registry, qel_keyring::SecretStoreHandle secret_store);

// Starts, initialises and lists the tools of the plan's server.
boost::asio::awaitable<AdapterResult> launch(LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer);

qel_exec_core::mcp_host::McpHostConfig to_host_config(LaunchSpec plan);

// Puts the login into the plan's settings and secrets.
std::expected<void, LaunchError> one_call_login(LaunchSpec& plan, const OneCallLogin& login);

// The adapter of a freshly initialised host.
std::shared_ptr<McpAdapter> make_adapter(qel_exec_core::mcp_host::McpHost host, ToolCatalog catalog);

void log_destructive_map(std::string_view mcp_id, std::size_t tools, std::size_t destructive);

// An in-process server under its bare id.
void register_in_process(const LocalMcpLauncher& launcher, std::string_view mcp_id,
                         std::shared_ptr<McpAdapter> adapter);

}  // namespace qel_exec_launcher::local_mcp_launcher::launcher
