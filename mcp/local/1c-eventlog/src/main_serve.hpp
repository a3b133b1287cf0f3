// The request loop: one JSON-RPC message a line on the input, one reply line
// for every request that carries an id.
#pragma once

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server.hpp"

namespace qel_eventlog_server::main {

// A failure of the streams; it ends the loop and the process (exit code 1).
struct IoError {
  std::string kind;  // "read", "utf8", "write", "flush"
  std::string message;
  std::string text() const { return kind + ": " + message; }
};

// What one input line produces: a reply line (without its line feed), a
// diagnostic text, or neither.
struct LineOutcome {
  std::optional<std::string> reply;
  std::optional<std::string> diagnostic;
};

LineOutcome answer_line(server::ServerState& state, std::string_view line);

// Serves lines from `in` until it ends, strictly one request at a time.
std::expected<void, IoError> serve_lines(server::ServerState& state, std::FILE* in, std::FILE* out);

// A diagnostic line on standard error, prefixed with the program name. A line
// that cannot be written is dropped.
void diagnostic(std::string_view text);

}  // namespace qel_eventlog_server::main
