#include "main_serve.hpp"

#include "qel_mcp_common/stdio_loop.hpp"

namespace qel_eventlog_server::main {

namespace {

constexpr std::string_view kProgram = "qel-mcp-1c-eventlog";

}  // namespace

std::expected<void, IoError> serve_lines(server::ServerState& state, std::FILE* in, std::FILE* out) {
  const qel_mcp_common::stdio::Dispatch dispatch{
      .program = std::string(kProgram),
      // A member given twice makes the line unreadable.
      .read_options = {.max_depth = 127, .refuse_duplicates = true},
      .handle = [&state](std::string_view method,
                         const jsonrpc::Value& params) { return server::handle_request(state, method, params); },
      // Nothing runs beside a request: every method waits its turn.
      .answered_at_once = {},
  };
  return qel_mcp_common::stdio::serve_lines(dispatch, in, out);
}

void diagnostic(std::string_view text) { qel_mcp_common::stdio::diagnostic(kProgram, text); }

}  // namespace qel_eventlog_server::main
