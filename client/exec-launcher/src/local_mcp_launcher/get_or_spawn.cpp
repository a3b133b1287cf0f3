#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_launcher/local_mcp_launcher/db_endpoints.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_exec_launcher/local_mcp_launcher/session_spec.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launcher {

namespace {

namespace asio = boost::asio;
using qel_exec_core::tool_invoke::StartGate;

// Starts that a removal of the server may throw away before one is kept.
constexpr int max_start_attempts = 3;

// The start under one key, with what it came to for those who waited.
struct LaunchGate final : StartGate {
  std::optional<AdapterResult> outcome;
};

// Ends the start when the starter is done or gives up; those who waited
// then read the outcome, or start anew when there is none.
class StartTicket {
 public:
  StartTicket(std::shared_ptr<ToolRegistry> registry, std::string key, std::shared_ptr<LaunchGate> gate)
      : registry_(std::move(registry)), key_(std::move(key)), gate_(std::move(gate)) {}
  StartTicket(const StartTicket&) = delete;
  StartTicket& operator=(const StartTicket&) = delete;
  ~StartTicket() {
    registry_->end_start(key_, *gate_);
    gate_->finish();
  }
  void set(const AdapterResult& outcome) { gate_->outcome = outcome; }

 private:
  std::shared_ptr<ToolRegistry> registry_;
  std::string key_;
  std::shared_ptr<LaunchGate> gate_;
};

// The plan with this handle's own settings applied.
std::expected<LaunchSpec, LaunchError> spec_for(const LocalMcpLauncher& l, const std::string& mcp_id,
                                                const Json& profile) {
  auto plan = l.scope ? launch_spec::build_session_spec(mcp_id, profile, *l.secret_store, *l.scope)
                      : launch_spec::build_launch_spec(mcp_id, profile, *l.secret_store);
  if (!plan) return plan;
  if (l.call_timeout_override) plan->entry.call_timeout = *l.call_timeout_override;
  plan->package_warnings = l.package_warnings;
  if (l.background) {
    plan->env.emplace_back("QEL_MCP_WORKLOAD", "background");
    plan->background_job = l.background_job;
  }
  if (l.login && mcp_id == "1d-er") {
    if (auto applied = one_call_login(*plan, *l.login); !applied) return std::unexpected(std::move(applied.error()));
  }
  return plan;
}

// The starter's part: start, and register unless the server was removed
// everywhere meanwhile, in which case the start is thrown away and made anew.
asio::awaitable<AdapterResult> start_server(const LocalMcpLauncher& l, std::string mcp_id, std::string key,
                                            Json profile) {
  for (int attempt = 0; attempt < max_start_attempts; ++attempt) {
    if (auto found = l.registry->lookup_server(key)) co_return found;
    const std::uint64_t generation = l.registry->current_generation(mcp_id);
    auto plan = spec_for(l, mcp_id, profile);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    auto secret_aliases = plan->secret_aliases;
    AdapterResult started = co_await l.spawner(*std::move(plan), l.timer);
    if (!started) co_return started;
    if (l.registry->register_if_current(key, mcp_id, generation, std::move(secret_aliases), *started)) {
      co_return started;
    }
  }
  co_return std::unexpected(LaunchError{LaunchError::Launch{mcp_id, McpError::terminated()}});
}

}  // namespace

LocalMcpLauncher new_launcher(std::shared_ptr<ToolRegistry> registry, qel_keyring::SecretStoreHandle secret_store) {
  LocalMcpLauncher out;
  out.registry = std::move(registry);
  out.secret_store = std::move(secret_store);
  out.spawner = [](LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
    return launch(std::move(plan), std::move(timer));
  };
  out.background_job = std::make_shared<qel_exec_core::mcp_host::job::SharedJob>();
  out.package_warnings = std::make_shared<qel_exec_core::mcp_host::PackageWarnings>();
  return out;
}

LocalMcpLauncher LocalMcpLauncher::clone_with_fresh_cache() const {
  LocalMcpLauncher copy = *this;
  copy.registry = std::make_shared<ToolRegistry>();
  return copy;
}

LocalMcpLauncher LocalMcpLauncher::background_copy(std::chrono::nanoseconds call_timeout) const {
  LocalMcpLauncher copy = clone_with_fresh_cache();
  copy.call_timeout_override = call_timeout;
  copy.background = true;
  return copy;
}

LocalMcpLauncher LocalMcpLauncher::with_scope(std::string scope_text) const {
  LocalMcpLauncher copy = *this;
  copy.scope = std::move(scope_text);
  return copy;
}

std::string LocalMcpLauncher::cache_key(std::string_view mcp_id) const {
  std::string key(mcp_id);
  if (scope) key.append("@").append(*scope);
  return key;
}

asio::awaitable<AdapterResult> LocalMcpLauncher::get_or_spawn(std::string mcp_id, Json profile) const {
  // "@" joins a catalogue id to its scope in the cache keys: an id that
  // carries one would name another scope's process.
  if (mcp_id.find('@') != std::string::npos) co_return std::unexpected(LaunchError{LaunchError::UnknownMcp{mcp_id}});
  qel_exec_core::anonymizer::adapter_log_mask::register_profile_values(profile);
  const std::string key = cache_key(mcp_id);
  for (;;) {
    if (auto found = registry->lookup_server(key)) co_return found;
    bool starter = false;
    auto gate = std::static_pointer_cast<LaunchGate>(registry->join_start(
        key, [] { return std::make_shared<LaunchGate>(); }, starter));
    if (!starter) {
      co_await gate->wait();
      if (gate->outcome) co_return *gate->outcome;
      continue;  // the starter gave up before it was done
    }
    StartTicket ticket(registry, key, gate);
    AdapterResult outcome = co_await start_server(*this, mcp_id, key, std::move(profile));
    ticket.set(outcome);
    co_return outcome;
  }
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launcher
