#include "qel_mcp_common/line_reader.hpp"

#include <cerrno>
#include <cstring>

#include "qel_base/unicode.hpp"

namespace qel_mcp_common::stdio {

std::expected<std::optional<std::string>, IoError> LineReader::next() {
  // Byte by byte through stdio's buffer: fread would wait on a pipe until a
  // whole block is full, and a client waiting for its answer never sends that.
  std::string line;
  bool any = false;
  bool ended = false;
  for (;;) {
    const int c = std::getc(in_);
    if (c == EOF) {
      // A signal that came while the read waited for input is no failure
      // of the stream: the read is made again.
      if (std::ferror(in_) == 0 || errno != EINTR) break;
      std::clearerr(in_);
      continue;
    }
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!ended) {
    if (std::ferror(in_) != 0) return std::unexpected(IoError{"read", std::strerror(errno)});
    if (!any) return std::nullopt;
  } else if (line.ends_with('\r')) {
    line.pop_back();
  }
  if (!qel_base::unicode::is_valid_utf8(line)) {
    return std::unexpected(IoError{"invalid data", "stream did not contain valid UTF-8"});
  }
  return line;
}

}  // namespace qel_mcp_common::stdio
