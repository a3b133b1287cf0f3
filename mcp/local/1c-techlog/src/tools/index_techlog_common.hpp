// Helpers the index tool shares with the query tools: the answer to a bad
// technological-log directory and the boolean argument rule.
#pragma once

#include <expected>
#include <string_view>

#include "format/scan.hpp"
#include "jsonrpc.hpp"

namespace qel_techlog_server::tools::common {

jsonrpc::RpcError check_techlog_dir(const format::stream::ScanError& error);

// The member's value, or `fallback` when it is absent or null.
std::expected<bool, jsonrpc::RpcError> arg_type_error(const jsonrpc::Value& arguments, std::string_view name,
                                                      bool fallback);

}  // namespace qel_techlog_server::tools::common
