#include <chrono>

#include "mcp_host/host_parts.hpp"
#include "qel_base/version.hpp"
#include "qel_exec_core/mcp_host/stderr_text.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host {

namespace log = qel_observability;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "qel_exec_core::mcp_host";
constexpr std::string_view kClientVersion = qel_base::kProductVersion;
constexpr auto kStderrGrace = std::chrono::milliseconds(500);

json initialize_params(const McpHostConfig& config) {
  return json{{"protocolVersion", "2024-11-05"},
              {"capabilities", json::object()},
              {"clientInfo", {{"name", "qel-executor"}, {"version", kClientVersion}, {"qel_extension_version", "1.0"}}},
              {"_meta", build_init_meta(config)}};
}

// A Python server that died importing its package says so on its error
// stream; its last lines get half a second to arrive.
boost::asio::awaitable<std::optional<std::string>> missing_module(const detail::HostParts& parts) {
  if (auto reader = parts.stderr_task->take()) {
    qel_exec_proto::Timer& timer = *parts.config->timer;
    if (!co_await reader->finished_by(timer, timer.now() + kStderrGrace)) {
      log::debug(kTarget, "MCP stderr reader did not finish in time");
    }
  }
  std::deque<std::string> lines;
  {
    std::lock_guard lock(parts.stderr_tail->mutex);
    lines = parts.stderr_tail->lines;
  }
  co_return stderr_missing_module(lines);
}

// Warns at the server's first such start; its retries say it at debug.
void log_missing_package(const McpHostConfig& config, const std::string& module) {
  const std::string server = detail::adapter_label(config.program, config.args);
  const bool first = !config.package_warnings || config.package_warnings->first_for(server);
  log::log(first ? log::Level::Warn : log::Level::Debug, "qel::mcp",
           "MCP subprocess died while importing: package is not installed",
           {{"program", config.program.string()}, {"module", module}});
}

}  // namespace

bool PackageWarnings::first_for(std::string_view server) {
  std::lock_guard lock(mutex_);
  return servers_.emplace(server).second;
}

bool PackageWarnings::warned(std::string_view server) const {
  std::lock_guard lock(mutex_);
  return servers_.contains(server);
}

boost::asio::awaitable<std::expected<json, McpError>> McpHost::initialize() const {
  const detail::HostParts parts = *parts_;
  auto result = co_await detail::request(parts, "initialize", initialize_params(*parts.config));
  if (result) {
    parts.handshake_done->store(true);
    const json notification{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", json::object()}};
    qel_exec_proto::Timer& timer = *parts.config->timer;
    const auto timeout = parts.config->call_timeout;
    if (auto written = co_await detail::write_line(*parts.input, notification, timer,
                                                   detail::deadline_after(timer, timeout), timeout);
        !written) {
      co_return std::unexpected(written.error());
    }
    log::debug(kTarget, "MCP initialize handshake complete");
    co_return result;
  }
  if (!result.error().is_transport_broken()) co_return result;
  if (auto module = co_await missing_module(parts)) {
    log_missing_package(*parts.config, *module);
    co_return std::unexpected(McpError::package_not_installed(*std::move(module)));
  }
  co_return result;
}

}  // namespace qel_exec_core::mcp_host
