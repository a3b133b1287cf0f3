/*
 * Routes one request by its method name to the handler that answers it, passing on the shared
 * server state. Before a successful initialize the state has no config, and the tools and the
 * health check then receive a null pointer in its place.
 */
#include "server.hpp"

#include <fmt/format.h>

#include "health.hpp"

namespace qel_techlog_server::server {
namespace {

tool_table::ToolContext tool_context(const ServerState& state) {
  // The pointer aims into the state itself, so the context must not outlive the state or a
  // replacement of its config.
  return {.config = state.config ? &*state.config : nullptr, .jobs = state.jobs};
}

}  // namespace

bool is_job_method(std::string_view method) { return method == "qel/job_status" || method == "qel/job_cancel"; }

std::expected<Value, RpcError> handle_request(ServerState& state, std::string_view method, const Value& params) {
  if (method == "initialize") return initialize(state, params);
  if (method == "tools/list") return tool_table::tools_list(state.descriptors);
  if (method == "tools/call") return tool_table::tools_call(state.tool_table, tool_context(state), params);
  if (method == "qel/health") return health::health(state.config ? &*state.config : nullptr, *state.clock);
  if (method == "qel/job_status") return job_status(state, params);
  if (method == "qel/job_cancel") return job_cancel(state, params);
  if (method == "shutdown") return Value::object();
  return std::unexpected(
      jsonrpc::method_not_found(fmt::format("Метод '{}' не поддерживается сервером 1c-techlog.", method)));
}

}  // namespace qel_techlog_server::server
