/*
 * Gives a file descriptor a single owner, with kInvalid marking the empty state. Moves and close
 * both empty native_ by exchange, so a descriptor passes through ::close once at most.
 */
#include <unistd.h>

#include <utility>

#include "posix_io.hpp"
#include "qel_platform/files.hpp"

namespace qel_platform::files::detail {

OwnedHandle::OwnedHandle(OwnedHandle&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  if (this != &other) {
    (void)close();
    native_ = std::exchange(other.native_, kInvalid);
  }
  return *this;
}

// A destructor cannot report a failed close; a caller who needs the result calls close first.
OwnedHandle::~OwnedHandle() { (void)close(); }

// Never repeated on EINTR: Linux has released the descriptor by then.
std::expected<void, std::error_code> OwnedHandle::close() {
  if (!valid()) return {};
  const int fd = static_cast<int>(std::exchange(native_, kInvalid));
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(posix::last_error());
  return {};
}

}  // namespace qel_platform::files::detail
