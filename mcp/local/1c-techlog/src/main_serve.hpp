// The line loop of this server: requests are answered one at a time in
// their order, except job status and cancel, which are answered as soon as
// they are read so that a caller can watch and stop a job while a long tool
// call runs.
#pragma once

#include <cstdio>
#include <expected>

#include "qel_mcp_common/line_reader.hpp"
#include "server.hpp"

namespace qel_techlog_server::main {

using qel_mcp_common::stdio::IoError;

// Success at the end of input; the I/O error that ended the loop otherwise.
std::expected<void, IoError> serve_lines(server::ServerState& state, std::FILE* in, std::FILE* out);

}  // namespace qel_techlog_server::main
