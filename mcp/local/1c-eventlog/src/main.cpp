// qel-mcp-1c-eventlog: an MCP server over standard input and output that
// answers questions about one 1C event log. It takes no arguments; its only
// start-up setting is QEL_MCP_WORKLOAD.
//
// Requests are served one at a time, in their order, on the main thread.
#include <cstdio>
#include <string>
#include <utility>

#include "embedded.hpp"
#include "main_priority.hpp"
#include "main_serve.hpp"
#include "main_workload.hpp"
#include "qel_mcp_common/broken_pipe.hpp"
#include "server.hpp"
#include "tool_table.hpp"

namespace qel_eventlog_server::main {
namespace {

constexpr int exit_input_ended = 0;
constexpr int exit_io_error = 1;
constexpr int exit_bad_schemas = 2;

int run() {
  // A launcher that stops reading gets the "Error:" line and exit code 1.
  qel_mcp_common::ignore_broken_pipe();
  const bool background = is_background();
  diagnostic(apply_workload_priority(background));

  server::ServerState state{.tool_table = tool_table::build_tool_table(), .clock = qel_platform::system_clock()};
  auto tools = tool_table::load_tool_list(state.tool_table, embedded_files());
  if (!tools) {
    diagnostic("failed to load tool schemas: " + tools.error());
    return exit_bad_schemas;
  }
  state.tool_list = std::move(*tools);
  diagnostic("loaded " + std::to_string(state.tool_list.size()) + " tool schemas, workload " +
             (background ? "background" : "conversation"));

  if (auto served = serve_lines(state, stdin, stdout); !served) {
    diagnostic("Error: " + served.error().text());
    return exit_io_error;
  }
  return exit_input_ended;
}

}  // namespace
}  // namespace qel_eventlog_server::main

int main() { return qel_eventlog_server::main::run(); }
