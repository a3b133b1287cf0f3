#include "mcp_host/line_reader.hpp"

#include <array>

namespace qel_exec_core::mcp_host::detail {

std::optional<Line> LineReader::take_line() {
  const std::size_t end = pending_.find('\n', scanned_);
  if (end == std::string::npos ? pending_.size() > max_ : end > max_) {
    Line line{pending_.substr(0, max_), true};
    pending_.erase(0, max_);
    scanned_ = 0;
    return line;
  }
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    return std::nullopt;
  }
  Line line{pending_.substr(0, end), false};
  pending_.erase(0, end + 1);
  scanned_ = 0;
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  return line;
}

boost::asio::awaitable<std::expected<std::optional<Line>, std::error_code>> LineReader::next() {
  std::array<char, kBufferSize> buffer;
  for (;;) {
    if (auto line = take_line()) co_return std::move(line);
    if (ended_) {
      if (pending_.empty()) co_return std::optional<Line>();
      Line last{std::exchange(pending_, {}), false};
      scanned_ = 0;
      co_return std::optional<Line>(std::move(last));
    }
    const auto n = co_await pipe_.read_some(buffer);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) ended_ = true;
    pending_.append(buffer.data(), *n);
  }
}

}  // namespace qel_exec_core::mcp_host::detail
