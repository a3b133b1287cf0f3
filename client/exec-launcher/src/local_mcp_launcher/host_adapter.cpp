// The adapter of a server the launcher started as a child process: its host
// and what its tool list said, fixed when the adapter is made.
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launcher {

namespace {

namespace asio = boost::asio;
using qel_exec_core::mcp_host::McpHost;
using qel_exec_core::tool_invoke::DestructiveInfo;
using qel_exec_core::tool_invoke::InputValidator;

class McpHostAdapter final : public McpAdapter {
 public:
  McpHostAdapter(std::shared_ptr<const McpHost> host, ToolCatalog catalog)
      : host_(std::move(host)), catalog_(std::move(catalog)) {}

  asio::awaitable<std::expected<Json, McpError>> call_tool(std::string tool, Json arguments) override {
    const auto host = host_;
    co_return co_await host->call_tool(std::move(tool), std::move(arguments));
  }

  asio::awaitable<std::expected<Json, McpError>> call_tool_with_meta(std::string tool, Json arguments,
                                                                     Json meta) override {
    const auto host = host_;
    co_return co_await host->call_tool_with_meta(std::move(tool), std::move(arguments), std::move(meta));
  }

  asio::awaitable<std::optional<DestructiveInfo>> confirmation_for(std::string tool) override {
    co_return qel_exec_core::tool_invoke::confirmation_from_catalog(catalog_.destructive, catalog_.catalog, tool);
  }

  asio::awaitable<std::optional<Json>> output_schema(std::string tool) override {
    const auto it = catalog_.output_schemas.find(tool);
    if (it == catalog_.output_schemas.end()) co_return std::nullopt;
    co_return it->second;
  }

  asio::awaitable<std::shared_ptr<const InputValidator>> input_validator(std::string tool) override {
    const auto it = catalog_.input_validators.find(tool);
    if (it == catalog_.input_validators.end()) co_return nullptr;
    co_return it->second;
  }

  asio::awaitable<bool> lists(std::string tool) override { co_return catalog_.catalog.contains(tool); }

  asio::awaitable<std::optional<std::uint32_t>> is_alive() override { co_return host_->is_alive(); }

  asio::awaitable<std::expected<Json, McpError>> request(std::string method, Json params) override {
    const auto host = host_;
    co_return co_await host->request(std::move(method), std::move(params));
  }

 private:
  std::shared_ptr<const McpHost> host_;
  const ToolCatalog catalog_;
};

}  // namespace

std::shared_ptr<McpAdapter> make_adapter(McpHost host, ToolCatalog catalog) {
  return std::make_shared<McpHostAdapter>(std::make_shared<const McpHost>(std::move(host)), std::move(catalog));
}

void log_destructive_map(std::string_view mcp_id, std::size_t tools, std::size_t destructive) {
  if (tools == 0) {
    qel_observability::warn("qel::mcp", "tools/list returned no tools; all IPC tools will require confirmation",
                            {{"mcp_id", mcp_id}});
    return;
  }
  qel_observability::info("qel::mcp", "fetched tools/list, built destructive map",
                          {{"mcp_id", mcp_id}, {"tools", tools}, {"destructive", destructive}});
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launcher
