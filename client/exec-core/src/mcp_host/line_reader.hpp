// Lines from a child's pipe: each ends at a line feed, which goes with one
// carriage return before it; a last line without one still counts.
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

 private:
  std::optional<Line> take_line();

  qel_platform::process::AsyncPipe& pipe_;
  std::size_t max_;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  bool ended_ = false;
};

}  // namespace qel_exec_core::mcp_host::detail
