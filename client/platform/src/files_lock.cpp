#include <fcntl.h>
#include <sys/file.h>

#include "posix_io.hpp"
#include "qel_platform/files.hpp"

namespace qel_platform::files {

// flock belongs to the open file description, so the lock ends when the
// descriptor closes, in this process or by its death.
std::expected<FolderLock, std::error_code> FolderLock::acquire(const std::filesystem::path& folder) {
  const int fd = posix::retry_on_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(posix::last_error());
  detail::OwnedHandle handle(fd);
  if (posix::retry_on_eintr([&] { return ::flock(fd, LOCK_EX); }) != 0) return std::unexpected(posix::last_error());
  return FolderLock(std::move(handle));
}

}  // namespace qel_platform::files
