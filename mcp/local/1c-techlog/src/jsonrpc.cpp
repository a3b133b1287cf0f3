/*
 * Builds the server's error replies through the shared make_error, pairing a JSON-RPC code and its
 * fixed message with a QEL code. The caller gives the human text, and invalid_params takes the QEL
 * code from the caller as well.
 */
#include "jsonrpc.hpp"

#include <utility>

namespace qel_techlog_server::jsonrpc {

using qel_mcp_common::jsonrpc::make_error;

RpcError job_not_found(std::string human_message) {
  return make_error(-32602, "Invalid params", "QEL_E_JOB_NOT_FOUND", std::move(human_message));
}

RpcError invalid_params(std::string qel_code, std::string human_message) {
  return make_error(-32602, "Invalid params", std::move(qel_code), std::move(human_message));
}

RpcError invalid_args(std::string human_message) {
  return make_error(-32602, "Invalid params", "QEL_E_INVALID_ARGS", std::move(human_message));
}

// Carries the same QEL code as invalid_args, so a client tells the two apart by the number, -32601
// against -32602, or by the message.
RpcError method_not_found(std::string human_message) {
  return make_error(-32601, "Method not found", "QEL_E_INVALID_ARGS", std::move(human_message));
}

RpcError invalid_techlog_dir(std::string human_message) {
  return make_error(-32602, "Invalid params", "QEL_E_INVALID_TECHLOG_DIR", std::move(human_message));
}

RpcError internal_error(std::string human_message) {
  return make_error(-32603, "Internal error", "QEL_E_INTERNAL", std::move(human_message));
}

}  // namespace qel_techlog_server::jsonrpc
