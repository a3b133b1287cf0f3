#include <unordered_set>

#include <boost/asio/this_coro.hpp>

#include "local_mcp_launcher/path_text.hpp"
#include "qel_exec_core/anonymizer/schema_cache.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_launcher/autodetect/mcp/secret_mask.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launcher {

namespace {

namespace asio = boost::asio;
using qel_exec_core::mcp_host::McpHost;
using qel_exec_core::mcp_host::ToolDescriptor;

LaunchError launch_error(const std::string& mcp_id, McpError error) {
  return LaunchError{LaunchError::Launch{mcp_id, std::move(error)}};
}

ToolCatalog catalog_of(const std::string& mcp_id, const std::vector<ToolDescriptor>& tools) {
  ToolCatalog catalog;
  catalog.destructive = qel_exec_core::tool_invoke::destructive_info(tools);
  log_destructive_map(mcp_id, tools.size(), catalog.destructive.size());
  catalog.output_schemas = qel_exec_core::anonymizer::schema_cache::store(tools, mcp_id);
  catalog.input_validators = qel_exec_core::tool_args::compile_tool_schemas(mcp_id, tools);
  for (const auto& tool : tools) catalog.catalog.insert(tool.name);
  return catalog;
}

}  // namespace

qel_exec_core::mcp_host::McpHostConfig to_host_config(LaunchSpec plan) {
  qel_exec_core::mcp_host::McpHostConfig config;
  config.program = std::move(plan.entry.program);
  config.args = std::move(plan.entry.args);
  config.env = std::move(plan.env);
  config.call_timeout = plan.entry.call_timeout;
  config.qel_config = std::move(plan.config);
  config.qel_secrets = std::move(plan.secrets);
  config.mask = autodetect::mcp::secret_mask(config.qel_secrets, autodetect::mcp::handed_logins(config.qel_config));
  config.job = std::move(plan.background_job);
  config.package_warnings = std::move(plan.package_warnings);
  return config;
}

asio::awaitable<AdapterResult> launch(LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
  const std::string mcp_id = plan.entry.id;
  plan.entry.program = qel_exec_core::local_catalog::resolve_program(plan.entry.program);
  const std::string program = path_text(plan.entry.program);
  auto config = to_host_config(std::move(plan));
  if (timer) config.timer = std::move(timer);

  const auto executor = co_await asio::this_coro::executor;
  auto host = McpHost::spawn(executor, std::move(config));
  if (!host) co_return std::unexpected(launch_error(mcp_id, std::move(host.error())));
  auto initialized = co_await host->initialize();
  if (!initialized) co_return std::unexpected(launch_error(mcp_id, std::move(initialized.error())));
  qel_observability::info("qel::mcp", "local MCP launched and initialized", {{"mcp_id", mcp_id}, {"program", program}});

  ToolCatalog catalog;
  auto tools = co_await host->list_tools();
  if (tools) {
    catalog = catalog_of(mcp_id, *tools);
  } else {
    qel_observability::warn(
        "qel::mcp",
        "tools/list failed during spawn; all IPC tools will require confirmation and contour 2 masks are unavailable",
        {{"mcp_id", mcp_id}, {"error", qel_exec_core::mcp_host::to_string(tools.error())}});
  }
  co_return make_adapter(*std::move(host), std::move(catalog));
}

std::expected<void, LaunchError> one_call_login(LaunchSpec& plan, const OneCallLogin& login) {
  if (!plan.secrets) plan.secrets = Json::object();
  if (!plan.config.is_object() || !plan.secrets->is_object()) {
    qel_observability::warn("qel::mcp", "one-call 1C login not applied: launch config or secrets is not an object",
                            {{"mcp_id", plan.entry.id}});
    return std::unexpected(LaunchError{LaunchError::SecretUnavailable{
        plan.entry.id, "учётку 1С на этот вызов некуда подставить — процесс не поднят"}});
  }
  plan.config["onec_user"] = login.user;
  (*plan.secrets)["onec_password"] = login.password;
  qel_observability::info("qel::mcp", "spawning local MCP under a one-call 1C login instead of the profile one",
                          {{"mcp_id", plan.entry.id}});
  return {};
}

void register_in_process(const LocalMcpLauncher& launcher, std::string_view mcp_id,
                         std::shared_ptr<McpAdapter> adapter) {
  launcher.registry->register_in_process(mcp_id, std::move(adapter));
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launcher
