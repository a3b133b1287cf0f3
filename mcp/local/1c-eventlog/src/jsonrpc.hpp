// Failure values of server methods and tools, and the reply objects built
// from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qel_base/json.hpp"

namespace qel_eventlog_server::jsonrpc {

struct RpcError {
  std::int64_t code = -32603;
  std::string message;        // English text of the code
  std::string qel_code;       // "QEL_E_..."
  std::string human_message;  // Russian text for the user
  std::optional<qel_base::json::Value> technical_details;
};

RpcError invalid_args(std::string human_message);
RpcError invalid_log_dir(std::string human_message);
RpcError method_not_found(std::string human_message);
RpcError internal_error(std::string human_message);
// A request with an id but no text method.
RpcError invalid_request();

qel_base::json::Value error_response(const qel_base::json::Value& id, const RpcError& error);
qel_base::json::Value success_response(const qel_base::json::Value& id, qel_base::json::Value result);

}  // namespace qel_eventlog_server::jsonrpc
