#include "jsonrpc.hpp"

#include <exception>
#include <utility>

namespace qel_techlog_server::jsonrpc {
namespace {

constexpr std::string_view serialize_failure_line =
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32603,\"message\":\"serialize\"}}\n";

RpcError make(std::int64_t code, std::string message, std::string qel_code, std::string human_message) {
  return RpcError{.code = code,
                  .message = std::move(message),
                  .qel_code = std::move(qel_code),
                  .human_message = std::move(human_message),
                  .technical_details = std::nullopt};
}

}  // namespace

RpcError RpcError::job_not_found(std::string human_message) {
  return make(-32602, "Invalid params", "QEL_E_JOB_NOT_FOUND", std::move(human_message));
}

RpcError RpcError::invalid_params(std::string qel_code, std::string human_message) {
  return make(-32602, "Invalid params", std::move(qel_code), std::move(human_message));
}

RpcError RpcError::invalid_args(std::string human_message) {
  return make(-32602, "Invalid params", "QEL_E_INVALID_ARGS", std::move(human_message));
}

RpcError RpcError::method_not_found(std::string human_message) {
  return make(-32601, "Method not found", "QEL_E_INVALID_ARGS", std::move(human_message));
}

RpcError RpcError::invalid_techlog_dir(std::string human_message) {
  return make(-32602, "Invalid params", "QEL_E_INVALID_TECHLOG_DIR", std::move(human_message));
}

RpcError RpcError::internal_error(std::string human_message) {
  return make(-32603, "Internal error", "QEL_E_INTERNAL", std::move(human_message));
}

RpcError RpcError::with_details(Value details) && {
  technical_details = std::move(details);
  return std::move(*this);
}

RpcError invalid_request(std::string human_message) {
  return make(-32600, "Invalid Request", "QEL_E_INVALID_ARGS", std::move(human_message));
}

Value success_response(const Value& id, const Value& result) {
  return Value{{"id", id}, {"jsonrpc", "2.0"}, {"result", result}};
}

Value error_response(const Value& id, const RpcError& error) {
  Value data{{"human_message", error.human_message}, {"qel_code", error.qel_code}};
  if (error.technical_details) data["technical_details"] = *error.technical_details;
  Value body{{"code", error.code}, {"data", std::move(data)}, {"message", error.message}};
  return Value{{"error", std::move(body)}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::string reply_line(const Value& reply) {
  try {
    auto line = qel_base::json::write_compact(reply);
    line.push_back('\n');
    return line;
  } catch (const std::exception&) {
    return std::string(serialize_failure_line);
  }
}

}  // namespace qel_techlog_server::jsonrpc
