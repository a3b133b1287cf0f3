// The failure of one request and the reply objects of the line protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qel_base/json.hpp"

namespace qel_mcp_common::jsonrpc {

using Value = qel_base::json::Value;

struct RpcError {
  std::int64_t code = -32603;
  std::string message;        // the English text of the code
  std::string qel_code;       // "QEL_E_..."
  std::string human_message;  // Russian text for the user
  std::optional<Value> technical_details;

  RpcError with_details(Value details) &&;
};

RpcError make_error(std::int64_t code, std::string message, std::string qel_code, std::string human_message);

// Raised by the loop for a request that has an id but no text method.
RpcError invalid_request();

Value success_response(const Value& id, Value result);
Value error_response(const Value& id, const RpcError& error);

// The reply as one compact line with its line feed.
std::string reply_line(const Value& reply);

}  // namespace qel_mcp_common::jsonrpc
