// Diagnostic lines on standard error; standard output belongs to the protocol.
#pragma once

#include <string_view>

namespace qel_techlog_server::main {

// Writes "qel-mcp-1c-techlog: " + text + "\n"; a failed write is ignored.
void diagnostic(std::string_view text);

}  // namespace qel_techlog_server::main
