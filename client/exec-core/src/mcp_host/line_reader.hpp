// Lines from a child's pipe: each ends at a line feed, which goes with one
// carriage return before it; a last line without one still counts.
//
// The bytes are read straight into one buffer that never grows past the
// longest line plus one read. A short line is copied out of it once; a
// long one takes the buffer over, so a line is never copied twice and a
// child that writes without line feeds costs at most that bound.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "qel_platform/async_pipe.hpp"

namespace qel_exec_core::mcp_host::detail {

struct Line {
  std::string text;
  bool cut = false;  // the first `max` bytes of a longer line; the rest follows as the next line
};

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  LineReader(qel_platform::process::AsyncPipe& pipe, std::size_t max) : pipe_(pipe), max_(max) {}

  // The next line, or nothing at the end of the stream.
  boost::asio::awaitable<std::expected<std::optional<Line>, std::error_code>> next();

  // The bytes the reader holds room for now.
  std::size_t capacity() const { return buffer_.capacity(); }

 private:
  std::optional<Line> take_line();
  // `length` bytes from `start_` as a line, and the rest kept.
  Line cut_out(std::size_t length, std::size_t skip, bool cut);
  void make_room();

  qel_platform::process::AsyncPipe& pipe_;
  std::size_t max_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the unread line begins
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace qel_exec_core::mcp_host::detail
