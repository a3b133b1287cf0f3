/*
 * Answers one method call at a time against the shared ServerState. handle_request picks the
 * handler by exact method name; initialize validates the configuration and stores the log path,
 * which call_tool and the health report later read. Refusals travel back as RpcError values built
 * by the jsonrpc helpers. No order is enforced here: a call before initialize simply finds no
 * path.
 */
#include "server.hpp"

#include <algorithm>

#include "health.hpp"

namespace qel_eventlog_server::server {
namespace {

using qel_base::json::Value;
using Answer = std::expected<Value, jsonrpc::RpcError>;

// Gives null both for a missing key and for a value that is not an object, so a lookup needs no
// test of the container first. The result points into `object` and must not outlive it.
const Value* member(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// A hyphen may stand anywhere but first: "1c-log" passes, while "-log", "Log" and the
// one-character "a" do not.
bool is_mcp_id(std::string_view id) {
  const auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  return id.size() >= 2 && id.size() <= 64 && id.front() != '-' && std::ranges::all_of(id, allowed);
}

// The configured eventlog path, or why the configuration is refused.
std::expected<std::string, jsonrpc::RpcError> read_config(const Value& params) {
  const Value* meta = member(params, "_meta");
  if (meta == nullptr || !meta->is_object()) {
    return std::unexpected(jsonrpc::invalid_args("initialize._meta обязателен (см. docs/14-mcp-contract.md)."));
  }
  const Value* config = member(*meta, "qel_config");
  if (config == nullptr) {
    return std::unexpected(
        jsonrpc::invalid_args("initialize._meta.qel_config обязателен (см. docs/14-mcp-contract.md)."));
  }
  if (!config->is_object()) {
    return std::unexpected(jsonrpc::invalid_args("initialize._meta.qel_config должен быть object."));
  }
  const Value* mcp_id = member(*config, "mcp_id");
  if (mcp_id == nullptr || !mcp_id->is_string()) {
    return std::unexpected(jsonrpc::invalid_args("initialize._meta.qel_config.mcp_id обязателен (string)."));
  }
  if (!is_mcp_id(mcp_id->get_ref<const std::string&>())) {
    auto error = jsonrpc::invalid_args(
        "initialize._meta.qel_config.mcp_id не соответствует паттерну ^[a-z0-9][a-z0-9-]*$ (2..64).");
    error.technical_details = Value{{"got", *mcp_id}};
    return std::unexpected(std::move(error));
  }
  const Value* version = member(*config, "version");
  if (version == nullptr || !version->is_string()) {
    return std::unexpected(jsonrpc::invalid_args("initialize._meta.qel_config.version обязателен (string SemVer)."));
  }
  const Value* path = member(*config, "eventlog_path");
  if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty()) {
    return std::unexpected(
        jsonrpc::invalid_args("initialize._meta.qel_config.eventlog_path обязателен (непустая string)."));
  }
  return path->get<std::string>();
}

Answer initialize(ServerState& state, const Value& params) {
  // Success also proves that `params` has an object under _meta, which the unguarded at() below
  // relies on.
  auto path = read_config(params);
  if (!path) return std::unexpected(std::move(path.error()));
  // Stored only after the whole configuration has passed, so a refused repeat of initialize leaves
  // the earlier path in force.
  state.eventlog_path = std::move(*path);
  // Secrets the launcher sent are never sent back.
  Value echoed = params.at("_meta");
  echoed.erase("qel_secrets");
  return Value{{"_meta", {{"echoed_initialize_meta", std::move(echoed)}}},
               {"capabilities", {{"tools", Value::object()}}},
               {"protocolVersion", "2024-11-05"},
               {"serverInfo", {{"name", "qel-mcp-1c-eventlog"}, {"qel_extension_version", "1.0"}, {"version", "0.1.0"}}}};
}

Answer call_tool(const ServerState& state, const Value& params) {
  const Value* name = member(params, "name");
  if (name == nullptr || !name->is_string()) {
    return std::unexpected(jsonrpc::invalid_args("tools/call: 'name' обязателен (string)."));
  }
  const auto& tool_name = name->get_ref<const std::string&>();
  const auto tool = state.tool_table.find(tool_name);
  if (tool == state.tool_table.end()) {
    // The name is the caller's text: quoted back, it would come back masked or
    // not by whether it is a real value.
    return std::unexpected(jsonrpc::method_not_found("Такой инструмент не зарегистрирован в 1c-eventlog MCP."));
  }
  const Value* arguments = member(params, "arguments");
  // Absent arguments are allowed and become an empty object; an explicit null is present but not
  // an object, so it is refused.
  if (arguments != nullptr && !arguments->is_object()) {
    return std::unexpected(jsonrpc::invalid_args("tools/call: 'arguments' должен быть object."));
  }
  // The path goes along as an optional, without a value until an initialize has succeeded, so
  // handlers must expect that case.
  auto result = tool->second(state.eventlog_path, arguments != nullptr ? *arguments : Value::object());
  if (!result) return std::unexpected(std::move(result.error()));
  return Value{{"structuredContent", std::move(*result)}};
}

}  // namespace

Answer handle_request(ServerState& state, std::string_view method, const Value& params) {
  if (method == "initialize") return initialize(state, params);
  if (method == "qel/health") return health::health_report(state.eventlog_path, *state.clock);
  if (method == "tools/list") return Value{{"tools", state.tool_list}};
  if (method == "tools/call") return call_tool(state, params);
  // Only acknowledges with an empty object: the state stays as it is, and a later request would
  // still be dispatched.
  if (method == "shutdown") return Value::object();
  return std::unexpected(
      jsonrpc::method_not_found("Метод '" + std::string(method) + "' не поддерживается сервером 1c-eventlog."));
}

}  // namespace qel_eventlog_server::server
