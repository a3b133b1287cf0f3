/*
 * Sorts an input line into a request, a note or nothing, and produces the reply line for a
 * request. The two functions share no state: the Request that read_request fills is all that
 * answer needs besides the dispatch.
 */
#include "request_line.hpp"

#include "qel_base/unicode.hpp"

namespace qel_mcp_common::stdio {

LineMeaning read_request(std::string_view line, const qel_base::json::ReadOptions& options) {
  // Trimming serves the blank test only. The parser gets the untrimmed line, so a no-break space
  // alone is ignored but one before an object is invalid JSON.
  if (qel_base::unicode::trim(line).empty()) return {};
  auto message = qel_base::json::parse(line, options);
  if (!message) return {.request = std::nullopt, .note = "invalid JSON: " + message.error().text()};
  if (!message->is_object()) return {.request = std::nullopt, .note = "JSON-RPC request must be an object"};
  const auto id = message->find("id");
  if (id == message->end() || id->is_null()) return {};  // a notification: nothing runs

  Request request{.id = std::move(*id), .method = std::nullopt, .params = Value::object()};
  if (const auto method = message->find("method"); method != message->end() && method->is_string()) {
    request.method = method->get<std::string>();
  }
  // An explicit null replaces the default empty object and reaches the handler as null.
  if (const auto params = message->find("params"); params != message->end()) request.params = std::move(*params);
  return {.request = std::move(request), .note = std::nullopt};
}

std::string answer(const Dispatch& dispatch, const Request& request) {
  // A missing or non-text method is answered here without calling the handler.
  if (!request.method) return jsonrpc::reply_line(jsonrpc::error_response(request.id, jsonrpc::invalid_request()));
  auto result = dispatch.handle(*request.method, request.params);
  return jsonrpc::reply_line(result ? jsonrpc::success_response(request.id, std::move(*result))
                                    : jsonrpc::error_response(request.id, result.error()));
}

}  // namespace qel_mcp_common::stdio
