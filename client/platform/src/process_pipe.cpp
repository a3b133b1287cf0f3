#include <unistd.h>

#include <algorithm>
#include <utility>

#include "posix_io.hpp"
#include "sigpipe.hpp"
#include "qel_platform/process.hpp"

namespace qel_platform::process {

std::expected<void, std::error_code> PipeEnd::write_all(std::string_view data) {
  if (!is_open()) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
  const int fd = static_cast<int>(handle_.native());
  posix::SigpipeBlocked blocked;
  while (!data.empty()) {
    const ssize_t n = posix::retry_on_eintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) {
      const auto error = posix::last_error();
      if (error == std::errc::broken_pipe) blocked.discard_raised();
      return std::unexpected(error);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::error_code> PipeEnd::read(std::span<char> buffer) {
  if (!ahead_.empty()) {
    const std::size_t n = std::min(buffer.size(), ahead_.size());
    std::copy_n(ahead_.begin(), n, buffer.begin());
    ahead_.erase(0, n);
    return n;
  }
  if (!is_open()) return 0;
  const int fd = static_cast<int>(handle_.native());
  const ssize_t n = posix::retry_on_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return std::unexpected(posix::last_error());
  return static_cast<std::size_t>(n);
}

std::expected<std::optional<std::string>, std::error_code> PipeEnd::read_line() {
  char chunk[4096];
  for (;;) {
    if (const auto end = ahead_.find('\n'); end != std::string::npos) {
      std::string line = ahead_.substr(0, end);
      ahead_.erase(0, end + 1);
      return line;
    }
    if (!is_open()) break;
    const int fd = static_cast<int>(handle_.native());
    const ssize_t n = posix::retry_on_eintr([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n < 0) return std::unexpected(posix::last_error());
    if (n == 0) break;
    ahead_.append(chunk, static_cast<std::size_t>(n));
  }
  if (ahead_.empty()) return std::nullopt;
  return std::exchange(ahead_, {});
}

}  // namespace qel_platform::process
