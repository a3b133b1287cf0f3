/*
 * Creates new files, writes and syncs them, and moves them over existing ones, next to small
 * helpers for removing files and telling whether one changed. To replace a file durably, a caller
 * writes everything, syncs, and only then renames; a rename before the sync could leave the name
 * on incomplete data after a crash.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "posix_io.hpp"
#include "qel_platform/files.hpp"
#include "qel_platform/machine_scope.hpp"

namespace qel_platform::files {

std::expected<WriteFile, std::error_code> create_exclusive(const std::filesystem::path& path, Sharing sharing) {
  // Fails if the name exists, even as a dangling link. The file starts out open to its owner only,
  // and wider sharing is added below.
  const int fd = posix::retry_on_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
  if (fd < 0) return std::unexpected(posix::last_error());
  WriteFile file(detail::OwnedHandle{fd});
  if (sharing == Sharing::Machine) {
    // If sharing fails, the file is closed and unlinked, so the name is free for another try.
    if (auto shared = machine_scope::share_descriptor(fd); !shared) {
      (void)file.close();
      ::unlink(path.c_str());
      return std::unexpected(shared.error());
    }
  }
  return file;
}

std::expected<void, std::error_code> WriteFile::write_all(std::span<const std::uint8_t> data) {
  const int fd = static_cast<int>(handle_.native());
  while (!data.empty()) {
    const ssize_t n = posix::retry_on_eintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return std::unexpected(posix::last_error());
    // Drops the part already written; a short write therefore resumes at the first unwritten byte.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> WriteFile::sync() {
  if (::fsync(static_cast<int>(handle_.native())) != 0) return std::unexpected(posix::last_error());
  return {};
}

// The rename swaps the name in one step, so others see the old file or the new one. Both paths
// must be on the same file system.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(posix::last_error());
  return {};
}

// A file that is already gone is an error here, not a success.
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(posix::last_error());
  return {};
}

std::expected<FileTime, std::error_code> modified_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(posix::last_error());
  const auto since_epoch = std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec};
  return FileTime{std::chrono::duration_cast<FileTime::duration>(since_epoch)};
}

// Joins device, inode, size and modification time, so replacing a file changes the stamp even at
// equal size. The nanoseconds carry no leading zeros: 5 s and 7 ns end in "5.7". Compare stamps
// for equality only.
std::optional<std::string> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace qel_platform::files
