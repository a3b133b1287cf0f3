// The Linux calls behind the log files: birth times and appending opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "rolling.hpp"

namespace qel_observability::file::detail {

// The link itself is examined, not its target, because of AT_SYMLINK_NOFOLLOW.
std::optional<FileTime> creation_time(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return std::nullopt;
  // statx can succeed on a filesystem that keeps no birth time; only this bit tells that the field
  // was filled.
  if ((sx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return FileTime{std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds{sx.stx_btime.tv_sec} +
                                                                 std::chrono::nanoseconds{sx.stx_btime.tv_nsec})};
}

std::expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
  // O_APPEND puts each write at the file's current end, even when other processes write to it too.
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  return AppendFile(fd);
}

// The source is left with -1, which the destructor skips, so a descriptor is closed once.
AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A write may take only part of the text: the loop drops what was taken and goes on with the rest.
// A call interrupted by a signal is repeated.
void AppendFile::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Write errors are reported nowhere; the line is lost.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace qel_observability::file::detail
