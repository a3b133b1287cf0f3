/*
 * Validates the `_meta` block of an initialize request, stores the resulting config in the server
 * state and answers with the server's capabilities. Validation stops at the first bad field, whose
 * error becomes the reply. The state is written only after everything has passed, and from then on
 * tool calls see a config.
 */
#include <algorithm>

#include <fmt/format.h>

#include "main_diagnostic.hpp"
#include "server.hpp"

namespace qel_techlog_server::server {
namespace {

constexpr auto config_hint = "initialize._meta.qel_config";

bool valid_mcp_id(const std::string& id) {
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  // The size is tested first because `front()` on an empty string is undefined. "a1" passes, while
  // "a" is too short and "-a" starts with a hyphen.
  return id.size() >= 2 && id.size() <= 64 && id.front() != '-' && std::ranges::all_of(id, allowed);
}

bool has_string(const Value& object, const char* key) { return object.contains(key) && object[key].is_string(); }

std::expected<std::string, RpcError> non_empty_path(const Value& config, const char* key) {
  // `has_string` must come first: the reference to the string may be taken only once the key is
  // known to hold one.
  if (!has_string(config, key) || config[key].get_ref<const std::string&>().empty()) {
    return std::unexpected(jsonrpc::invalid_args(fmt::format("{}.{} обязателен (непустая string).", config_hint, key)));
  }
  return config[key].get<std::string>();
}

// Secrets never travel back to the client, whatever else the echo holds.
Value echo_without_secrets(Value meta) {
  // `meta` is taken by value, so the erase touches this copy and the request's params keep the
  // key.
  meta.erase("qel_secrets");
  return meta;
}

std::expected<ServerConfig, RpcError> read_config(const Value& params) {
  // The checks go from the outside in, since each lookup below relies on the level above being
  // there and being an object.
  if (!params.is_object() || params.empty() || !params.contains("_meta") || !params["_meta"].is_object()) {
    return std::unexpected(jsonrpc::invalid_args("initialize._meta обязателен (см. docs/14-mcp-contract.md)."));
  }
  const auto& meta = params["_meta"];
  if (!meta.contains("qel_config")) {
    return std::unexpected(jsonrpc::invalid_args("initialize._meta.qel_config обязателен (см. docs/14-mcp-contract.md)."));
  }
  const auto& config = meta["qel_config"];
  if (!config.is_object()) return std::unexpected(jsonrpc::invalid_args("initialize._meta.qel_config должен быть object."));
  if (!has_string(config, "mcp_id")) {
    return std::unexpected(jsonrpc::invalid_args("initialize._meta.qel_config.mcp_id обязателен (string)."));
  }
  const auto& mcp_id = config["mcp_id"].get_ref<const std::string&>();
  if (!valid_mcp_id(mcp_id)) {
    return std::unexpected(
        jsonrpc::invalid_args(
            "initialize._meta.qel_config.mcp_id не соответствует паттерну ^[a-z0-9][a-z0-9-]*$ (2..64).")
            .with_details(Value{{"got", mcp_id}}));
  }
  if (!has_string(config, "version")) {
    return std::unexpected(jsonrpc::invalid_args("initialize._meta.qel_config.version обязателен (string SemVer)."));
  }
  auto techlog_dir = non_empty_path(config, "techlog_dir");
  if (!techlog_dir) return std::unexpected(std::move(techlog_dir.error()));
  auto index_db_path = non_empty_path(config, "index_db_path");
  if (!index_db_path) return std::unexpected(std::move(index_db_path.error()));
  // The workload does not come from the request; it is read separately, once both paths have been
  // accepted.
  return ServerConfig{.techlog_dir = std::move(*techlog_dir),
                      .index_db_path = std::move(*index_db_path),
                      .workload = main::read_workload()};
}

}  // namespace

std::expected<Value, RpcError> initialize(ServerState& state, const Value& params) {
  auto config = read_config(params);
  // A failed initialize returns here and leaves a config stored by an earlier one in force; a
  // later successful one replaces it.
  if (!config) return std::unexpected(std::move(config.error()));
  main::diagnostic(fmt::format("initialize: workload={}", main::workload_name(config->workload)));
  state.config = std::move(*config);
  return Value{{"_meta", Value{{"echoed_initialize_meta", echo_without_secrets(params["_meta"])}}},
               {"capabilities", Value{{"tools", Value::object()}}},
               {"protocolVersion", "2024-11-05"},
               {"serverInfo", Value{{"name", "qel-mcp-1c-techlog"}, {"qel_extension_version", "1.0"}, {"version", "0.1.0"}}}};
}

}  // namespace qel_techlog_server::server
