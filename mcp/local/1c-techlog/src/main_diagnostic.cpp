/*
 * Hands the text to the shared diagnostic writer under this server's name.
 */
#include "main_diagnostic.hpp"

#include "qel_mcp_common/stdio_loop.hpp"

namespace qel_techlog_server::main {

void diagnostic(std::string_view text) { qel_mcp_common::stdio::diagnostic("qel-mcp-1c-techlog", text); }

}  // namespace qel_techlog_server::main
