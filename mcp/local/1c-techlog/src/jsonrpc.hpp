// The failure record of one request and the reply objects of the line protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qel_base/json.hpp"

namespace qel_techlog_server::jsonrpc {

using Value = qel_base::json::Value;

struct RpcError {
  std::int64_t code = -32603;
  std::string message;
  std::string qel_code;
  std::string human_message;
  std::optional<Value> technical_details;

  static RpcError job_not_found(std::string human_message);
  static RpcError invalid_params(std::string qel_code, std::string human_message);
  static RpcError invalid_args(std::string human_message);
  static RpcError method_not_found(std::string human_message);
  static RpcError invalid_techlog_dir(std::string human_message);
  static RpcError internal_error(std::string human_message);

  RpcError with_details(Value details) &&;
};

// Raised only by the loop, for a request without a method.
RpcError invalid_request(std::string human_message);

Value success_response(const Value& id, const Value& result);
Value error_response(const Value& id, const RpcError& error);

// The reply as one compact line with its line feed; the fixed "serialize"
// line when the value cannot be written.
std::string reply_line(const Value& reply);

}  // namespace qel_techlog_server::jsonrpc
