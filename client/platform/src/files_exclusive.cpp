/*
 * Holds an existing file under an exclusive lock and copies what remains of it into a new file.
 * Opening and locking are one step for the caller, and the lock lives as long as the handle inside
 * the object. The copy starts at the handle's current offset, tries the kernel's own copying first
 * and falls back to reads and writes. A caller that needs the new file's name to survive a crash
 * also syncs its folder, since syncing the file covers only the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "posix_io.hpp"
#include "qel_platform/exclusive_file.hpp"

namespace qel_platform::files {
namespace {

// Copies that the kernel cannot do in place go through a small buffer.
constexpr std::size_t kCopyBuffer = 8192;
// The most asked of the kernel in one call; copy_descriptors() loops, so larger files take several
// rounds.
constexpr std::size_t kKernelChunk = std::size_t{1} << 30;

// The one value open() returns for a lock held elsewhere. Error codes compare by category as well
// as number, so is_held_error() does not match a busy error of the system category.
const std::error_code kHeld = std::make_error_code(std::errc::device_or_resource_busy);

std::expected<std::uint64_t, std::error_code> copy_through_buffer(int from, int to) {
  std::array<char, kCopyBuffer> buffer{};
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t got = posix::retry_on_eintr([&] { return ::read(from, buffer.data(), buffer.size()); });
    if (got < 0) return std::unexpected(posix::last_error());
    if (got == 0) return copied;
    // A write may take fewer bytes than offered, so the rest of the buffer goes out before the
    // next read overwrites it.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = posix::retry_on_eintr([&] { return ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done)); });
      if (put < 0) return std::unexpected(posix::last_error());
      done += put;
    }
    copied += static_cast<std::uint64_t>(got);
  }
}

// In the kernel where the file systems allow it; the buffer otherwise.
std::expected<std::uint64_t, std::error_code> copy_descriptors(int from, int to) {
  std::uint64_t copied = 0;
  for (;;) {
    // Null offsets make the call use and advance both descriptors' own offsets, so each round
    // continues where the last one ended.
    const ssize_t n = posix::retry_on_eintr([&] { return ::copy_file_range(from, nullptr, to, nullptr, kKernelChunk, 0); });
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return copied;
    const int error = errno;
    // These errors mean that the kernel cannot copy between this pair of files. The fallback is
    // taken only while nothing has been copied, when both offsets still stand where they began and
    // its count is the full count.
    if (copied == 0 && (error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EPERM)) {
      return copy_through_buffer(from, to);
    }
    return std::unexpected(std::error_code(error, std::system_category()));
  }
}

}  // namespace

std::expected<ExclusiveFile, std::error_code> ExclusiveFile::open(const std::filesystem::path& path) {
  // The file must already exist, and a symbolic link as the last component is refused. Write
  // access is needed because a write lock requires it.
  const int fd = posix::retry_on_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); });
  if (fd < 0) return std::unexpected(posix::last_error());
  detail::OwnedHandle handle(fd);
  // The lock belongs to this open file description: it conflicts with
  // DuckDB's process lock and with any other opener here, and ends with the
  // descriptor or the process.
  struct flock lock {};
  // The zeroed start and length cover the whole file, however far it grows; the zeroed l_pid is
  // required for this kind of lock.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // This form does not wait: a conflicting lock fails at once, and the handle closes the
  // descriptor on return.
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return std::unexpected(kHeld);
    return std::unexpected(posix::last_error());
  }
  return ExclusiveFile(std::move(handle));
}

std::expected<std::uint64_t, std::error_code> ExclusiveFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_.native()), &st) != 0) return std::unexpected(posix::last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::uint64_t, std::error_code> ExclusiveFile::copy_rest_to_new(const std::filesystem::path& to) {
  const int from = static_cast<int>(handle_.native());
  struct stat st {};
  if (::fstat(from, &st) != 0) return std::unexpected(posix::last_error());
  // O_EXCL makes the call fail if anything already has that name. The permission bits come from
  // the source file, less those the umask takes away.
  const int fd = posix::retry_on_eintr(
      [&] { return ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777); });
  if (fd < 0) return std::unexpected(posix::last_error());
  detail::OwnedHandle target(fd);
  const auto copied = copy_descriptors(from, fd);
  if (!copied) return copied;
  // Data must reach the disk before success is reported; a completed write may still sit in the
  // page cache.
  if (::fsync(fd) != 0) return std::unexpected(posix::last_error());
  // Closed by hand because a destructor could not report a failing close.
  if (auto closed = target.close(); !closed) return std::unexpected(closed.error());
  return copied;
}

bool is_held_error(const std::error_code& error) { return error == kHeld; }

// On Linux a new or renamed entry belongs to its folder's data, so syncing the folder is what
// makes the name itself durable.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
  const int fd = posix::retry_on_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(posix::last_error());
  detail::OwnedHandle handle(fd);
  if (::fsync(fd) != 0) return std::unexpected(posix::last_error());
  return {};
}

}  // namespace qel_platform::files
