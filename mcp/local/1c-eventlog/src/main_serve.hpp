// The line loop of this server: one JSON-RPC message a line on the input, one
// reply line for every request that carries an id, requests strictly one at a
// time in their order.
#pragma once

#include <cstdio>
#include <expected>
#include <string_view>

#include "qel_mcp_common/line_reader.hpp"
#include "server.hpp"

namespace qel_eventlog_server::main {

using qel_mcp_common::stdio::IoError;

// Success at the end of input; the I/O error that ended the loop otherwise.
std::expected<void, IoError> serve_lines(server::ServerState& state, std::FILE* in, std::FILE* out);

// A diagnostic line on standard error, prefixed with the program name. A line
// that cannot be written is dropped.
void diagnostic(std::string_view text);

}  // namespace qel_eventlog_server::main
