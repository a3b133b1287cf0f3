#include "mcp_host/line_reader.hpp"

#include <algorithm>
#include <cstring>

namespace qel_exec_core::mcp_host::detail {

namespace {

// A line this long is handed over with the buffer rather than copied.
constexpr std::size_t kHandOver = 64 * 1024;

}  // namespace

Line LineReader::cut_out(std::size_t length, std::size_t skip, bool cut) {
  const std::size_t rest = start_ + length + skip;
  if (length < kHandOver) {
    Line line{buffer_.substr(start_, length), cut};
    start_ = rest;
    scanned_ = 0;
    return line;
  }
  // What follows the line is at most one read. The line mostly starts at
  // the front already: make_room moves it there before the buffer grows.
  std::string kept(buffer_, rest);
  kept.reserve(2 * kBufferSize);
  Line line{std::exchange(buffer_, std::move(kept)), cut};
  line.text.resize(start_ + length);
  line.text.erase(0, start_);
  start_ = 0;
  scanned_ = 0;
  return line;
}

std::optional<Line> LineReader::take_line() {
  const std::size_t unread = buffer_.size() - start_;
  const char* from = buffer_.data() + start_;
  const void* feed = std::memchr(from + scanned_, '\n', unread - scanned_);
  if (feed == nullptr) {
    if (unread > max_) return cut_out(max_, 0, true);
    scanned_ = unread;
    return std::nullopt;
  }
  const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(feed) - from);
  if (end > max_) return cut_out(max_, 0, true);
  const bool carriage_return = end > 0 && from[end - 1] == '\r';
  return cut_out(end - (carriage_return ? 1 : 0), carriage_return ? 2 : 1, false);
}

// Room for one more read: the unread bytes go to the front first, and the
// buffer grows only while it holds less than the longest line allowed.
void LineReader::make_room() {
  if (buffer_.capacity() - buffer_.size() >= kBufferSize) return;
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
    if (buffer_.capacity() - buffer_.size() >= kBufferSize) return;
  }
  const std::size_t limit = max_ + 2 * kBufferSize;
  const std::size_t wanted = std::min(std::max(2 * buffer_.capacity(), buffer_.size() + kBufferSize), limit);
  std::string grown;
  grown.reserve(std::max(wanted, buffer_.size() + kBufferSize));
  grown.append(buffer_);
  buffer_ = std::move(grown);
}

boost::asio::awaitable<std::expected<std::optional<Line>, std::error_code>> LineReader::next() {
  for (;;) {
    if (auto line = take_line()) co_return std::move(line);
    if (ended_) {
      if (start_ == buffer_.size()) co_return std::optional<Line>();
      co_return std::optional<Line>(cut_out(buffer_.size() - start_, 0, false));
    }
    make_room();
    const std::size_t filled = buffer_.size();
    buffer_.resize(filled + kBufferSize);
    const auto n = co_await pipe_.read_some(std::span<char>(buffer_.data() + filled, kBufferSize));
    buffer_.resize(filled + (n ? *n : 0));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) ended_ = true;
  }
}

}  // namespace qel_exec_core::mcp_host::detail
