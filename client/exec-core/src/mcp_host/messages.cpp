/*
 * Decodes JSON-RPC response lines and unpacks them into a result or an McpError. The two record
 * descriptions tie JSON fields to members, and parse_response_line reads through them; the other
 * functions classify a message's id and name a request.
 */
#include "qel_exec_core/mcp_host/messages.hpp"

#include "qel_base/records.hpp"

namespace qel_exec_core::mcp_host {

constexpr auto qel_record(qel_base::records::Tag<JsonRpcErrorBody>) {
  using namespace qel_base::records;
  return struct_record<JsonRpcErrorBody>("JsonRpcErrorBody", required("code", &JsonRpcErrorBody::code),
                                         required("message", &JsonRpcErrorBody::message),
                                         optional("data", &JsonRpcErrorBody::data));
}

// Every field is optional, so a message with a method and no result or error still parses;
// response_into_result is what insists on an outcome.
constexpr auto qel_record(qel_base::records::Tag<JsonRpcResponse>) {
  using namespace qel_base::records;
  return struct_record<JsonRpcResponse>(
      "JsonRpcResponse", optional("jsonrpc", &JsonRpcResponse::jsonrpc), optional("id", &JsonRpcResponse::id),
      optional("result", &JsonRpcResponse::result), optional("error", &JsonRpcResponse::error),
      optional("method", &JsonRpcResponse::method));
}

std::expected<JsonRpcResponse, std::string> parse_response_line(std::string_view line) {
  auto response = qel_base::records::from_text<JsonRpcResponse>(line);
  if (!response) return std::unexpected(response.error().text());
  return *std::move(response);
}

IdKind id_kind(const JsonRpcResponse& response) {
  if (!response.id) return IdKind::Absent;
  if (response.id->is_number_unsigned()) return IdKind::Numeric;
  // An integer may be stored as signed though it is not negative, so 7 is numeric either way; -1,
  // 7.5 and "7" are not.
  if (response.id->is_number_integer() && response.id->get<std::int64_t>() >= 0) return IdKind::Numeric;
  return IdKind::NonNumeric;
}

std::string request_label(std::string_view method, const nlohmann::json& params) {
  if (method == "tools/call" && params.is_object()) {
    // A name of "search" gives "tools/call search"; a missing name, or one that is not a string,
    // leaves the bare method.
    if (const auto name = params.find("name"); name != params.end() && name->is_string()) {
      return "tools/call " + name->get<std::string>();
    }
  }
  return std::string(method);
}

std::expected<nlohmann::json, McpError> response_into_result(JsonRpcResponse response) {
  // Looked at first, so an error wins when a response carries a result as well.
  if (response.error) {
    return std::unexpected(
        McpError::json_rpc(response.error->code, std::move(response.error->message), std::move(response.error->data)));
  }
  if (response.result) return std::move(*response.result);
  return std::unexpected(McpError::invalid_response("response has neither result nor error"));
}

}  // namespace qel_exec_core::mcp_host
