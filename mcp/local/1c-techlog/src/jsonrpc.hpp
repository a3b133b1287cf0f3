// The failures this server answers with; the record and the reply objects
// are the shared loop's.
#pragma once

#include <string>

#include "qel_mcp_common/jsonrpc.hpp"

namespace qel_techlog_server::jsonrpc {

using Value = qel_mcp_common::jsonrpc::Value;
using RpcError = qel_mcp_common::jsonrpc::RpcError;

RpcError job_not_found(std::string human_message);
RpcError invalid_params(std::string qel_code, std::string human_message);
RpcError invalid_args(std::string human_message);
RpcError method_not_found(std::string human_message);
RpcError invalid_techlog_dir(std::string human_message);
RpcError internal_error(std::string human_message);

}  // namespace qel_techlog_server::jsonrpc
