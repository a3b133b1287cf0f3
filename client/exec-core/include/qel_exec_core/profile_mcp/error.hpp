// The failure of a profile operation and its JSON-RPC form: an English
// display, a QEL_E_ code and a Russian message for the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_exec_core/db/error.hpp"
#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_exec_core/tool_args.hpp"

namespace qel_exec_core::profile_mcp {

// The name is the caller's text: no answer quotes it.
struct UnknownTool {};
struct InvalidArguments {
  std::string detail;
};
struct NotInitialized {};
struct Committed {};
struct ClosedToModel {
  std::vector<std::string> keys;  // as shown: cut short, with the "и ещё" tail
};
struct SchemaMismatch {
  tool_args::ToolArgsRejection rejection;
};
struct Database {
  db::ClientDbError error;
};

// Alternatives in the order that fixes their codes: the first six are the
// caller's fault (-32602), the last is ours (-32603).
using ProfileMcpError =
    std::variant<UnknownTool, InvalidArguments, NotInitialized, Committed, ClosedToModel, SchemaMismatch, Database>;

// "unknown tool: …", "invalid arguments: …", ….
std::string to_string(const ProfileMcpError& error);
// "QEL_E_INVALID_ARGS" or "QEL_E_INTERNAL".
std::string_view qel_code(const ProfileMcpError& error);
std::int64_t json_rpc_code(const ProfileMcpError& error);
std::string human_message(const ProfileMcpError& error);

// The JSON-RPC error with data {"human_message", "qel_code"}.
mcp_host::McpError tool_error_reply(const ProfileMcpError& error);

}  // namespace qel_exec_core::profile_mcp
