// Small POSIX file helpers of the store: owned descriptors, whole-file
// reads and writes, and the error texts that go into messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "qel_platform/clock.hpp"
#include "qel_platform/data_protection.hpp"

namespace qel_keyring::detail {

// "No such file or directory (os error 2)".
std::string os_text(int err);

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; a failed close can mean lost data, so it is reported.
  bool close();

 private:
  int fd_;
};

// The whole file, or errno.
std::expected<qel_platform::data_protection::Bytes, int> read_file(const std::filesystem::path& path);

// Writes everything, then flushes to disk; errno on failure.
std::expected<void, int> write_and_sync(int fd, std::span<const std::uint8_t> data);

std::optional<std::chrono::system_clock::time_point> modified_at(const std::filesystem::path& path);

// Nanoseconds since 1970 by the clock; 0 when the clock is earlier.
std::uint64_t unix_nanos(const qel_platform::Clock& clock);

// "<pid>-<nanoseconds>", the owner token of a lock and part of temp names.
std::string owner_token(const qel_platform::Clock& clock);

// True when the last modification can be read, is not in the future, and
// lies strictly more than `age` in the past.
bool is_older_than(const std::filesystem::path& path, std::chrono::seconds age, const qel_platform::Clock& clock);

}  // namespace qel_keyring::detail
