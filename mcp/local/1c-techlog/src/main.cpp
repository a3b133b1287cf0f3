// qel-mcp-1c-techlog: the MCP server over standard input and output that
// indexes and queries the 1C technological log. It takes no arguments; its
// only start-up setting is QEL_MCP_WORKLOAD.
//
// Requests are answered one at a time on the main thread, job status and
// cancel at once by the input's reader; long operations run on a worker pool.
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "embedded.hpp"
#include "grouping/rules.hpp"
#include "main_diagnostic.hpp"
#include "main_priority.hpp"
#include "main_serve.hpp"
#include "qel_mcp_common/broken_pipe.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"
#include "server.hpp"

namespace qel_techlog_server::main {
namespace {

constexpr int exit_input_ended = 0;
constexpr int exit_io_error = 1;
constexpr int exit_bad_schemas = 2;

int serve_with(boost::asio::thread_pool& pool) {
  auto clock = qel_platform::system_clock();
  server::ServerState state{
      .descriptors = {},
      .tool_table = tool_table::build_tool_table(),
      .config = std::nullopt,
      .jobs = std::make_shared<long_op::manager::JobManager>(
          clock, qel_platform::system_random(), [&pool](std::function<void()> task) { boost::asio::post(pool, std::move(task)); }),
      .clock = clock};
  auto descriptors = tool_table::load_descriptors(state.tool_table, embedded_files());
  if (!descriptors) {
    diagnostic("failed to load tool schemas: " + descriptors.error());
    std::fflush(stderr);
    std::_Exit(exit_bad_schemas);
  }
  state.descriptors = std::move(*descriptors);
  diagnostic("loaded " + std::to_string(state.descriptors.size()) + " tool schemas");
  diagnostic("operation rules version " + grouping::rules_version(grouping::rules()));

  auto served = serve_lines(state, stdin, stdout);
  // Running jobs are asked to stop; the pool then waits for them.
  state.jobs->stop_all();
  if (!served) {
    const auto line = "Error: " + served.error().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return exit_io_error;
  }
  return exit_input_ended;
}

int run() {
  // A closed output ends the loop with its write error and exit code 1.
  qel_mcp_common::ignore_broken_pipe();
  diagnostic(apply_workload_priority(read_workload()));
  try {
    // Built after the priority step, so its threads inherit the lowered priority.
    boost::asio::thread_pool pool(std::max(1U, std::thread::hardware_concurrency()));
    const int code = serve_with(pool);
    pool.join();
    return code;
  } catch (const std::exception& e) {
    const auto line = std::string("Error: runtime: ") + e.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return exit_io_error;
  }
}

}  // namespace
}  // namespace qel_techlog_server::main

int main() { return qel_techlog_server::main::run(); }
