#include "jsonrpc.hpp"

#include <utility>

namespace qel_eventlog_server::jsonrpc {
namespace {

constexpr std::string_view invalid_args_code = "QEL_E_INVALID_ARGS";

RpcError make(std::int64_t code, std::string_view message, std::string_view qel_code, std::string human_message) {
  return {code, std::string(message), std::string(qel_code), std::move(human_message), std::nullopt};
}

}  // namespace

RpcError invalid_args(std::string human_message) {
  return make(-32602, "Invalid params", invalid_args_code, std::move(human_message));
}

RpcError invalid_log_dir(std::string human_message) {
  return make(-32602, "Invalid params", "QEL_E_INVALID_LOG_DIR", std::move(human_message));
}

RpcError method_not_found(std::string human_message) {
  return make(-32601, "Method not found", invalid_args_code, std::move(human_message));
}

RpcError internal_error(std::string human_message) {
  return make(-32603, "Internal error", "QEL_E_PARSE", std::move(human_message));
}

RpcError invalid_request() {
  return make(-32600, "Invalid Request", invalid_args_code, "JSON-RPC запрос без поля method.");
}

qel_base::json::Value error_response(const qel_base::json::Value& id, const RpcError& error) {
  qel_base::json::Value data = {{"human_message", error.human_message}, {"qel_code", error.qel_code}};
  if (error.technical_details) data["technical_details"] = *error.technical_details;
  return {{"error", {{"code", error.code}, {"data", std::move(data)}, {"message", error.message}}},
          {"id", id},
          {"jsonrpc", "2.0"}};
}

qel_base::json::Value success_response(const qel_base::json::Value& id, qel_base::json::Value result) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

}  // namespace qel_eventlog_server::jsonrpc
