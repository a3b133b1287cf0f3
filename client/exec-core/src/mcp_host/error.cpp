#include "qel_exec_core/mcp_host/error.hpp"

#include <fmt/format.h>

#include "qel_base/json.hpp"

namespace qel_exec_core::mcp_host {

McpError McpError::json_rpc(std::int64_t code, std::string message, std::optional<nlohmann::json> data) {
  if (data && data->is_null()) data.reset();
  return {Kind::JsonRpc, JsonRpcError{code, std::move(message), std::move(data)}};
}

bool McpError::is_transport_broken() const {
  switch (kind_) {
    case Kind::Transport:
    case Kind::Io:
    case Kind::Terminated:
    case Kind::Exited:
    case Kind::LineTooLong:
      return true;
    default:
      return false;
  }
}

const std::string& McpError::text() const {
  static const std::string empty;
  const auto* text = std::get_if<Text>(&detail_);
  return text == nullptr ? empty : text->value;
}

std::chrono::nanoseconds McpError::timeout_after() const {
  const auto* after = std::get_if<std::chrono::nanoseconds>(&detail_);
  return after == nullptr ? std::chrono::nanoseconds{0} : *after;
}

namespace {

// Whole units and a fraction without trailing zeros: 1500 ms → "1.5".
std::string with_fraction(std::int64_t count, std::int64_t unit) {
  std::string text = std::to_string(count / unit);
  std::int64_t rest = count % unit;
  if (rest == 0) return text;
  std::string digits = std::to_string(rest);
  digits.insert(0, std::to_string(unit).size() - 1 - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  const std::int64_t ns = duration.count();
  if (ns >= 1'000'000'000) return with_fraction(ns, 1'000'000'000) + "s";
  if (ns >= 1'000'000) return with_fraction(ns, 1'000'000) + "ms";
  if (ns >= 1'000) return with_fraction(ns, 1'000) + "µs";
  return std::to_string(ns) + "ns";
}

std::string to_string(const McpError& error) {
  switch (error.kind()) {
    case McpError::Kind::Spawn:
      return fmt::format("failed to spawn MCP subprocess: {}", error.text());
    case McpError::Kind::Transport:
      return fmt::format("MCP transport error: {}", error.text());
    case McpError::Kind::Io:
      return fmt::format("MCP I/O error: {}", error.text());
    case McpError::Kind::Json:
      return fmt::format("JSON serialization error: {}", error.text());
    case McpError::Kind::JsonRpc: {
      const auto& rpc = *error.json_rpc_error();
      const std::string data = rpc.data ? fmt::format("Some({})", qel_base::json::write_compact(*rpc.data)) : std::string("None");
      return fmt::format("JSON-RPC server error: code={}, message={}, data={}", rpc.code, rpc.message, data);
    }
    case McpError::Kind::Terminated:
      return "MCP host already terminated";
    case McpError::Kind::Timeout:
      return fmt::format("MCP request timed out after {}", format_duration(error.timeout_after()));
    case McpError::Kind::Exited:
      return "MCP subprocess exited unexpectedly";
    case McpError::Kind::InvalidResponse:
      return fmt::format("invalid MCP response: {}", error.text());
    case McpError::Kind::PackageNotInstalled:
      return fmt::format("MCP package `{}` is not installed", error.text());
    case McpError::Kind::LineTooLong:
      return "MCP stdout line longer than 64 MiB";
  }
  return {};
}

std::optional<ErrorBody> parse_error_body(const std::string& message, const std::optional<nlohmann::json>& data) {
  if (!data || !data->is_object()) return std::nullopt;
  ErrorBody body{message, std::nullopt, std::nullopt};
  if (auto it = data->find("human_message"); it != data->end() && it->is_string()) body.human_message = *it;
  if (auto it = data->find("qel_code"); it != data->end() && it->is_string()) body.qel_code = it->get<std::string>();
  if (auto it = data->find("technical_details"); it != data->end()) body.technical_details = *it;
  return body;
}

}  // namespace qel_exec_core::mcp_host
