// A launcher tool call under a time limit that the caller chooses, for the
// background work that must not wait for a stuck server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"

namespace qel_exec_launcher::local_mcp_launcher::call_timed {

using launcher::Json;
using launcher::LaunchError;

struct Completed {
  Json value;             // the answer's structured content
  bool is_error = false;  // the answer's "isError"
  std::string error_text;  // with `is_error`: the tool's own text, when it gave one
};
struct TimedOut {};
struct Failed {
  LaunchError error;
};

struct TimedCall {
  std::variant<Completed, TimedOut, Failed> outcome;
  std::uint64_t elapsed_ms = 0;
};

// Never fails by itself. When the limit passes first, the call is dropped;
// the server keeps running. The launcher must outlive the call.
boost::asio::awaitable<TimedCall> call_tool_timed(const launcher::LocalMcpLauncher& launcher, launcher::ToolCall call,
                                                  std::chrono::nanoseconds limit);

// The answer's "structuredContent" object, or the whole answer.
Json structured_content(Json answer);

// For an answer with `is_error`: "<tool>: " and the tool's own text, or
// "MCP tool error" when it gave none.
std::string failure_text(std::string_view tool, const Completed& done);

}  // namespace qel_exec_launcher::local_mcp_launcher::call_timed
