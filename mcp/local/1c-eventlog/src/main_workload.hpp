// Which workload this process serves, read once from QEL_MCP_WORKLOAD.
#pragma once

#include <optional>
#include <string_view>

namespace qel_eventlog_server::main {

// True only for the exact value "background"; the environment is read once
// per process.
bool is_background();

// The rule behind is_background, for a variable that may be absent.
bool is_background_value(std::optional<std::string_view> value);

}  // namespace qel_eventlog_server::main
