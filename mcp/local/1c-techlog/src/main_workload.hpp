// Workload class of the process, from QEL_MCP_WORKLOAD.
#pragma once

#include <optional>
#include <string_view>

namespace qel_techlog_server::main {

enum class Workload { Conversation, Background };

// Background only for the exact value "background"; anything else, an absent
// variable or a value that is not UTF-8 means a conversation.
Workload workload_from_value(std::optional<std::string_view> value);
// The same rule over the process environment, read at the moment of the call.
Workload read_workload();

std::string_view workload_name(Workload workload);

}  // namespace qel_techlog_server::main
