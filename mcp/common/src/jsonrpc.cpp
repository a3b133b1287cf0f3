/*
 * Builds the JSON objects a server answers with and turns a finished one into an output line. A
 * failure travels as an RpcError until error_response spreads it over the code, message and data
 * members, while success_response wraps a handler's result. Both copy the request's id into the
 * reply, and either reply then goes through reply_line.
 */
#include "qel_mcp_common/jsonrpc.hpp"

#include <utility>

namespace qel_mcp_common::jsonrpc {

// Works on an rvalue only, so it can be chained onto make_error and the strings are moved along,
// not copied.
RpcError RpcError::with_details(Value details) && {
  technical_details = std::move(details);
  return std::move(*this);
}

RpcError make_error(std::int64_t code, std::string message, std::string qel_code, std::string human_message) {
  return RpcError{.code = code,
                  .message = std::move(message),
                  .qel_code = std::move(qel_code),
                  .human_message = std::move(human_message),
                  .technical_details = std::nullopt};
}

RpcError invalid_request() {
  return make_error(-32600, "Invalid Request", "QEL_E_INVALID_ARGS", "JSON-RPC запрос без поля method.");
}

Value success_response(const Value& id, Value result) {
  return Value{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

Value error_response(const Value& id, const RpcError& error) {
  Value data{{"human_message", error.human_message}, {"qel_code", error.qel_code}};
  // The key is left out when no details were set; it is not written as null.
  if (error.technical_details) data["technical_details"] = *error.technical_details;
  Value body{{"code", error.code}, {"data", std::move(data)}, {"message", error.message}};
  return Value{{"error", std::move(body)}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::string reply_line(const Value& reply) {
  // Our writer cannot fail: broken UTF-8 is written as U+FFFD.
  auto line = qel_base::json::write_compact(reply);
  line.push_back('\n');
  return line;
}

}  // namespace qel_mcp_common::jsonrpc
