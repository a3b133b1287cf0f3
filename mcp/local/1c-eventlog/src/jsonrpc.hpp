// The failures of this server's methods and tools.
#pragma once

#include <string>

#include "qel_mcp_common/jsonrpc.hpp"

namespace qel_eventlog_server::jsonrpc {

using Value = qel_mcp_common::jsonrpc::Value;
using RpcError = qel_mcp_common::jsonrpc::RpcError;

RpcError invalid_args(std::string human_message);
RpcError invalid_log_dir(std::string human_message);
RpcError method_not_found(std::string human_message);
RpcError internal_error(std::string human_message);

}  // namespace qel_eventlog_server::jsonrpc
