/*
 * Opens a file for appending, creating it if needed, and writes text to its end until all of it is
 * out or an error stops it; a separate function reads a file's creation time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_io.hpp"
#include "qel_platform/files.hpp"

namespace qel_platform::files {

std::expected<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
  // The mode counts only when the file is created, and the umask narrows it further.
  const int fd = posix::retry_on_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); });
  if (fd < 0) return std::unexpected(posix::last_error());
  return AppendFile(detail::OwnedHandle(fd));
}

// O_APPEND makes each write land at the end as one piece; only a short
// write (a full disk, a signal) splits the text.
std::expected<void, std::error_code> AppendFile::append(std::string_view text) {
  const int fd = static_cast<int>(handle_.native());
  while (!text.empty()) {
    const ssize_t n = posix::retry_on_eintr([&] { return ::write(fd, text.data(), text.size()); });
    if (n < 0) return std::unexpected(posix::last_error());
    // A write that takes nothing would leave the text unchanged and the loop without end, so it
    // counts as an I/O error.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::optional<FileTime> birth_time(const std::filesystem::path& path) {
  struct statx sx {};
  // For a symbolic link this is the birth time of the link itself, not of its target.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return std::nullopt;
  // statx can succeed on a file system that keeps no birth time; only the returned mask tells
  // whether the field was filled.
  if ((sx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return FileTime{std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds{sx.stx_btime.tv_sec} +
                                                                 std::chrono::nanoseconds{sx.stx_btime.tv_nsec})};
}

}  // namespace qel_platform::files
