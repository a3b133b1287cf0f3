// The writers' lock beside the store: secrets.lock, created exclusively and
// holding its owner's token "<pid>-<nanoseconds>".
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "qel_keyring/error.hpp"
#include "qel_keyring/machine.hpp"

namespace qel_keyring::detail {

inline constexpr std::chrono::seconds kLockTimeout{3};
inline constexpr std::chrono::milliseconds kLockPoll{25};
// A lock not touched for longer belongs to a writer that died.
inline constexpr std::chrono::seconds kStaleLockAge{30};

struct StoreLock {
  std::filesystem::path path;
  std::string token;
};

// The folder of the store path; Backend when the path has none.
std::expected<std::filesystem::path, KeyringError> store_dir(const std::filesystem::path& store_path);

// The store path with its extension replaced by "lock".
std::filesystem::path lock_path(const std::filesystem::path& store_path);

// Waits up to kLockTimeout for the lock, breaking an abandoned one.
std::expected<StoreLock, KeyringError> lock(const std::filesystem::path& store_path, const MachineStoreOptions& options);

// Deletes the lock file when it still holds our token; never fails.
void unlock(const StoreLock& lock);

// Releases the lock when the operation that took it ends.
class LockGuard {
 public:
  explicit LockGuard(StoreLock lock) : lock_(std::move(lock)) {}
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { unlock(lock_); }

 private:
  StoreLock lock_;
};

}  // namespace qel_keyring::detail
