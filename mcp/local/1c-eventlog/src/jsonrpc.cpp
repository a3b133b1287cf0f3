/*
 * Builds the RPC errors of this server through make_error, pairing a JSON-RPC code and title with
 * a QEL code and a message for people. invalid_args and invalid_log_dir share -32602, so a program
 * tells them apart by the QEL code.
 */
#include "jsonrpc.hpp"

#include <utility>

namespace qel_eventlog_server::jsonrpc {

namespace {

using qel_mcp_common::jsonrpc::make_error;

constexpr const char* kInvalidArgs = "QEL_E_INVALID_ARGS";

}  // namespace

RpcError invalid_args(std::string human_message) {
  return make_error(-32602, "Invalid params", kInvalidArgs, std::move(human_message));
}

RpcError invalid_log_dir(std::string human_message) {
  return make_error(-32602, "Invalid params", "QEL_E_INVALID_LOG_DIR", std::move(human_message));
}

// Shares its QEL code with invalid_args; the numeric code is what differs.
RpcError method_not_found(std::string human_message) {
  return make_error(-32601, "Method not found", kInvalidArgs, std::move(human_message));
}

RpcError internal_error(std::string human_message) {
  return make_error(-32603, "Internal error", "QEL_E_PARSE", std::move(human_message));
}

}  // namespace qel_eventlog_server::jsonrpc
