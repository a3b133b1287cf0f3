// The line loop: one JSON-RPC message a line on the input, one reply line
// per request on the output, in request order.
#pragma once

#include <cstdio>
#include <expected>
#include <optional>
#include <string>

#include "server.hpp"

namespace qel_techlog_server::main {

struct IoError {
  std::string kind;  // "invalid data", "read", "write"
  std::string message;
  std::string text() const { return kind + ": " + message; }
};

// Reads lines of any length through a fixed read buffer.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in) {}
  // The next line without its line feed (and one carriage return before
  // it); none at the end of input.
  std::expected<std::optional<std::string>, IoError> next();

 private:
  std::expected<bool, IoError> refill();

  std::FILE* in_;
  std::string pending_;
  bool at_end_ = false;
};

// What the loop makes of one line: the reply line to write, if any. Notes
// about ignored lines go to standard error.
std::optional<std::string> handle_line(server::ServerState& state, const std::string& line);

// Success at the end of input; the I/O error that ended the loop otherwise.
std::expected<void, IoError> serve_lines(server::ServerState& state, std::FILE* in, std::FILE* out);

}  // namespace qel_techlog_server::main
