#include "main_serve.hpp"

#include "qel_mcp_common/stdio_loop.hpp"

namespace qel_techlog_server::main {

std::expected<void, IoError> serve_lines(server::ServerState& state, std::FILE* in, std::FILE* out) {
  const qel_mcp_common::stdio::Dispatch dispatch{
      .program = "qel-mcp-1c-techlog",
      // A member given twice counts its last occurrence.
      .read_options = {.max_depth = 127, .refuse_duplicates = false},
      .handle = [&state](std::string_view method,
                         const jsonrpc::Value& params) { return server::handle_request(state, method, params); },
      // They touch only the job manager, which has its own lock.
      .answered_at_once = [](std::string_view method) { return server::is_job_method(method); },
  };
  return qel_mcp_common::stdio::serve_lines(dispatch, in, out);
}

}  // namespace qel_techlog_server::main
