// The JSON-RPC records the host reads from a local MCP server, the label of
// a request, and the turning of an answer into a value or an error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_exec_core/mcp_host/error.hpp"

namespace qel_exec_core::mcp_host {

struct JsonRpcErrorBody {
  std::int64_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;  // JSON null counts as absent
  friend bool operator==(const JsonRpcErrorBody&, const JsonRpcErrorBody&) = default;
};

// One line from the server. JSON null counts as absent in every member.
struct JsonRpcResponse {
  std::optional<std::string> jsonrpc;  // read, never checked
  std::optional<nlohmann::json> id;
  std::optional<nlohmann::json> result;
  std::optional<JsonRpcErrorBody> error;
  // Present on a request or notification of the server's own, which is
  // never the answer to one of ours, whatever its id.
  std::optional<nlohmann::json> method;
  friend bool operator==(const JsonRpcResponse&, const JsonRpcResponse&) = default;
};

// Strict: a member given twice anywhere, text after the value, or an error
// without an integer `code` and a text `message` makes the line unreadable.
// The error is the reader's message.
std::expected<JsonRpcResponse, std::string> parse_response_line(std::string_view line);

// How the `id` of an answer reads.
enum class IdKind { Absent, Numeric, NonNumeric };
// Numeric: a non-negative integer within 64 bits, written without fraction or exponent.
IdKind id_kind(const JsonRpcResponse& response);

// "tools/call <name>" for a tool call whose params hold a text name, else the method.
std::string request_label(std::string_view method, const nlohmann::json& params);

// The result, the server's error, or "response has neither result nor error".
std::expected<nlohmann::json, McpError> response_into_result(JsonRpcResponse response);

}  // namespace qel_exec_core::mcp_host
