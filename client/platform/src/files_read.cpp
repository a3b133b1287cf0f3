/*
 * Opens files for reading and offers two ways through them: read() continues from the descriptor's
 * offset and advances it, while read_at() takes its own offset and leaves the shared one alone.
 * Both may return fewer bytes than the buffer holds, and 0 for a non-empty buffer means the end of
 * the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_io.hpp"
#include "qel_platform/files.hpp"

namespace qel_platform::files {

// Linux never keeps others from writing, renaming or deleting an open file.
std::expected<ReadOnlyFile, std::error_code> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = posix::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(posix::last_error());
  ReadOnlyFile file{detail::OwnedHandle(fd)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(posix::last_error());
  // Linux lets a folder be opened read-only and fails only at the first read, so it is refused
  // here with a clear error.
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  return file;
}

// Asks the descriptor, not the path, so the answer is for the opened file even after a rename.
std::expected<std::uint64_t, std::error_code> ReadOnlyFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_.native()), &st) != 0) return std::unexpected(posix::last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::size_t, std::error_code> ReadOnlyFile::read(std::span<char> buffer) {
  const int fd = static_cast<int>(handle_.native());
  const ssize_t n = posix::retry_on_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return std::unexpected(posix::last_error());
  return static_cast<std::size_t>(n);
}

// Calls at different offsets do not disturb each other or a read() in progress.
std::expected<std::size_t, std::error_code> ReadOnlyFile::read_at(std::uint64_t offset, std::span<char> buffer) const {
  const int fd = static_cast<int>(handle_.native());
  const ssize_t n =
      posix::retry_on_eintr([&] { return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
  if (n < 0) return std::unexpected(posix::last_error());
  return static_cast<std::size_t>(n);
}

}  // namespace qel_platform::files
