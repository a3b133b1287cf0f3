/*
 * Keeps one machine key file per folder and hands its bytes out in a MachineKey. load_key only
 * reads; load_or_create_key first makes the file when it is absent, then reads it back through
 * load_key, so the caller gets what the disk holds. The file helpers pass plain errno values, with
 * EILSEQ standing for a wrong length, and key_error turns the others into an Error with readable
 * text.
 */
#include "data_protection_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "qel_platform/machine_scope.hpp"
#include "qel_platform/random.hpp"

namespace qel_platform::data_protection::detail {
namespace {

std::string os_text(int err) { return fmt::format("{} (os error {})", std::generic_category().message(err), err); }

// A refusal names the group that shares the key, so the account knows how to get in.
Error key_error(const std::filesystem::path& path, int err) {
  auto text = fmt::format("machine key {}: {}", path.string(), os_text(err));
  if (err == EACCES || err == EPERM) text += "; " + machine_scope::denied_hint();
  return Error{ErrorKind::KeyUnavailable, std::move(text)};
}

// Owns one descriptor. Copying is deleted because two owners would close the same number twice; a
// negative value, left by a failed open, is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting a failed close (which can lose written data).
  int close() {
    const int rc = ::close(fd_);
    // Cleared even when the close failed, so the destructor cannot close a number that has since
    // been given to another file.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads exactly the key's size and checks that nothing follows.
std::expected<MachineKey, int> read_key_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(errno);
  MachineKey key;
  std::size_t done = 0;
  std::uint8_t extra = 0;
  for (;;) {
    // Once 32 bytes are in, one more is asked for as a probe. End of file leaves done at 32; a
    // longer file brings it to 33 and fails the size check, as does a short one of 20.
    std::uint8_t* at = done < kKeySize ? key.bytes().data() + done : &extra;
    const std::size_t want = done < kKeySize ? kKeySize - done : 1;
    const ssize_t n = ::read(fd.get(), at, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > kKeySize) break;
  }
  if (done != kKeySize) return std::unexpected(EILSEQ);
  return key;
}

// write may take fewer bytes than offered, so the loop moves past those taken and offers the rest.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a fresh key under a unique name and links it into place; a key
// that is already there wins (EEXIST is success: the caller reads it back).
std::expected<void, Error> create_key_file(const std::filesystem::path& key_dir) {
  if (auto made = machine_scope::create_directory(key_dir); !made) {
    return std::unexpected(key_error(key_dir, made.error().value()));
  }

  std::array<std::uint8_t, 8> tag{};
  system_random()->fill(tag);
  const auto temp = key_dir / fmt::format("machine.key.{}.{:02x}.tmp", ::getpid(), fmt::join(tag, ""));
  MachineKey key;
  system_random()->fill(key.bytes());

  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(key_error(temp, errno));
  // Holds the first failure: later errors are recorded only while this is 0, and the link is tried
  // only then.
  int err = 0;
  // Access is settled while the file is still empty; if that fails, no key byte is written.
  if (auto shared = machine_scope::share_descriptor(fd.get()); !shared) {
    err = shared.error().value();
  } else if (!write_all(fd.get(), key.data(), kKeySize) || ::fsync(fd.get()) != 0) err = errno;
  if (fd.close() != 0 && err == 0) err = errno;
  // link refuses a name that exists, where rename would replace a key another process may already
  // use. The data is synced and closed by now, so the final name never shows a half-written key.
  if (err == 0 && ::link(temp.c_str(), key_path(key_dir).c_str()) != 0 && errno != EEXIST) err = errno;
  ::unlink(temp.c_str());
  if (err != 0) return std::unexpected(key_error(key_path(key_dir), err));
  return {};
}

}  // namespace

std::expected<MachineKey, Error> load_key(const std::filesystem::path& key_dir) {
  const auto path = key_path(key_dir);
  auto key = read_key_file(path);
  if (!key) {
    if (key.error() == EILSEQ) {
      return std::unexpected(Error{ErrorKind::KeyUnavailable,
                                   fmt::format("machine key {} is damaged: it must hold {} bytes", path.string(), kKeySize)});
    }
    return std::unexpected(key_error(path, key.error()));
  }
  // MachineKey cannot be copied, and moving it wipes the local one.
  return std::move(*key);
}

std::expected<MachineKey, Error> load_or_create_key(const std::filesystem::path& key_dir) {
  const auto path = key_path(key_dir);
  // Only a missing file leads to creation. Another failure, such as a folder the account may not
  // search, falls through to load_key, which reports it.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    if (auto created = create_key_file(key_dir); !created) return std::unexpected(created.error());
  }
  return load_key(key_dir);
}

}  // namespace qel_platform::data_protection::detail
