#include "qel_exec_launcher/autodetect/mcp/probe.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_exec_core/mcp_host/tool_answer.hpp"
#include "qel_exec_launcher/autodetect/mcp/categorize.hpp"
#include "qel_exec_launcher/autodetect/mcp/secret_mask.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect::mcp {

namespace asio = boost::asio;
namespace log = qel_observability;
using qel_exec_core::mcp_host::McpError;
using qel_exec_core::mcp_host::McpHost;
using qel_exec_core::mcp_host::McpHostConfig;

namespace {

constexpr std::string_view kProbeTarget = "qel::autodetect";

// A tool's own failure ("isError"): its text is the detail, and it is no
// answer of the server's logic being out of reach.
ProbeError tool_failure(std::string_view mcp_id, std::string_view tool, std::string_view text) {
  std::string detail = text.empty() ? std::string(kToolFailedText) : std::string(text);
  log::warn(kProbeTarget, "MCP probe tool answered with an error",
            {{"mcp_id", mcp_id}, {"tool", tool}, {"detail", qel_exec_core::anonymizer::adapter_log_mask::mask_line(detail)}});
  return ProbeError{std::move(detail), std::nullopt, false, FailureCategory::Other};
}

// The handshake and the one call; the caller stops the child.
asio::awaitable<ProbeResult> initialize_and_call(const McpHost& host, ProbeRequest request) {
  const auto initialized = co_await host.initialize();
  if (!initialized) co_return std::unexpected(categorize_probe_error(request.mcp_id, "initialize", initialized.error()));
  std::string name = request.name;
  Json arguments = std::move(request.arguments);
  std::expected<Json, McpError> result;
  if (request.kind == ProbeKind::Tool) {
    result = co_await host.call_tool(std::move(name), std::move(arguments));
  } else {
    result = co_await host.request(std::move(name), std::move(arguments));
  }
  if (!result) co_return std::unexpected(categorize_probe_error(request.mcp_id, request.name, result.error()));
  // A method's result is no tool answer: only a tool reports its failure in band.
  if (request.kind != ProbeKind::Tool) co_return *std::move(result);
  auto answer = qel_exec_core::mcp_host::read_tool_answer(*std::move(result));
  if (answer.is_error) co_return std::unexpected(tool_failure(request.mcp_id, request.name, answer.error_text));
  co_return std::move(answer.value);
}

}  // namespace

std::expected<McpHostConfig, ProbeError> server_available(const LocalMcpProbe& probe, const ProbeRequest& request) {
  auto entry = qel_exec_core::local_catalog::find_catalog_entry(request.mcp_id);
  if (!entry) {
    return std::unexpected(
        ProbeError{fmt::format("mcp `{}` not in registry", request.mcp_id), std::nullopt, true, FailureCategory::Other});
  }
  McpHostConfig config;
  config.args = std::move(entry->args);
  if (const auto it = probe.overrides.find(request.mcp_id); it != probe.overrides.end()) {
    config.program = it->second.program;
    config.env = it->second.env;
  } else {
    config.program = qel_exec_core::local_catalog::resolve_program(entry->program);
  }
  config.call_timeout = probe.call_timeout;
  config.qel_config = request.config;
  config.qel_secrets = request.secrets;
  config.mask = secret_mask(request.secrets, handed_logins(request.config));
  config.timer = probe.timer;
  return config;
}

ProbeError spawn_probe_server(std::string_view mcp_id, const McpError& error) {
  const std::string text = qel_exec_core::mcp_host::to_string(error);
  log::warn(kProbeTarget, "MCP spawn failed", {{"mcp_id", mcp_id}, {"error", text}});
  return ProbeError{fmt::format("spawn {}: {}", mcp_id, text), std::nullopt, true, FailureCategory::Other};
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<ProbeResult> probe_call(const LocalMcpProbe& probe, ProbeRequest request) {
  auto config = server_available(probe, request);
  if (!config) co_return std::unexpected(std::move(config.error()));
  const auto executor = co_await asio::this_coro::executor;
  auto host = McpHost::spawn(executor, *std::move(config));
  if (!host) co_return std::unexpected(spawn_probe_server(request.mcp_id, host.error()));
  const std::string mcp_id = request.mcp_id;
  ProbeResult outcome = co_await initialize_and_call(*host, std::move(request));
  const auto stopped = co_await host->terminate();
  if (!stopped) {
    log::warn(kProbeTarget, "MCP terminate after probe failed",
              {{"mcp_id", mcp_id}, {"error", qel_exec_core::mcp_host::to_string(stopped.error())}});
  }
  co_return outcome;
}
#pragma GCC diagnostic pop

asio::awaitable<ProbeResult> LocalMcpProbe::probe(ProbeRequest request) const {
  return probe_call(*this, std::move(request));
}

}  // namespace qel_exec_launcher::autodetect::mcp
