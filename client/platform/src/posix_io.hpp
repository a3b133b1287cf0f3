// Small helpers of the Linux implementations over descriptors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace qel_platform::posix {

inline std::error_code last_error() { return {errno, std::system_category()}; }

// Repeats a call that was interrupted by a signal; returns its result.
template <class Call>
auto retry_on_eintr(Call call) {
  for (;;) {
    auto rc = call();
    if (rc != -1 || errno != EINTR) return rc;
  }
}

// The whole text of a small file under /proc, or nothing. A process's own
// files fail with ESRCH once it is reaped, even after a good open; a stream
// would throw from inside an iterator there, so plain reads are used.
inline std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto got = retry_on_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace qel_platform::posix
