#include "file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace qel_keyring::detail {

std::string os_text(int err) { return fmt::format("{} (os error {})", std::generic_category().message(err), err); }

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

bool Fd::close() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

std::expected<qel_platform::data_protection::Bytes, int> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  qel_platform::data_protection::Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  std::uint8_t chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

std::expected<void, int> write_and_sync(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return std::unexpected(errno);
  return {};
}

std::optional<std::chrono::system_clock::time_point> modified_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto since_epoch = std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec};
  return std::chrono::system_clock::time_point{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)};
}

std::uint64_t unix_nanos(const qel_platform::Clock& clock) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string owner_token(const qel_platform::Clock& clock) {
  return fmt::format("{}-{}", ::getpid(), unix_nanos(clock));
}

bool is_older_than(const std::filesystem::path& path, std::chrono::seconds age, const qel_platform::Clock& clock) {
  const auto modified = modified_at(path);
  if (!modified) return false;
  const auto now = clock.now();
  return *modified <= now && now - *modified > age;
}

}  // namespace qel_keyring::detail
