// Lines of the protocol's input, and the failures of its streams.
#pragma once

#include <cstdio>
#include <expected>
#include <optional>
#include <string>

namespace qel_mcp_common::stdio {

// A failure of standard input or output; it ends the loop and the program
// with exit code 1.
struct IoError {
  std::string kind;  // "read", "invalid data", "write"
  std::string message;
  std::string text() const { return kind + ": " + message; }
};

// Reads lines of any length.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in) {}
  // The next line without its line feed (and one carriage return before
  // it); none at the end of input. A last line without a line feed is
  // returned as it is.
  std::expected<std::optional<std::string>, IoError> next();

 private:
  std::FILE* in_;
};

}  // namespace qel_mcp_common::stdio
