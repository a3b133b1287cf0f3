// Files as the components need them: shared appending, reading while others
// write, exclusive private files, atomic replacement and folder locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace qel_platform::files {

using FileTime = std::chrono::system_clock::time_point;

namespace detail {

// A handle of the system (a descriptor or a HANDLE); closed on destruction.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(std::intptr_t native) noexcept : native_(native) {}
  OwnedHandle(OwnedHandle&& other) noexcept;
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle();

  std::intptr_t native() const { return native_; }
  bool valid() const { return native_ != kInvalid; }
  // Closes now; a failed close can mean lost data, so it is reported.
  std::expected<void, std::error_code> close();
  // Gives the handle up to a new owner without closing it.
  std::intptr_t release() noexcept { return std::exchange(native_, kInvalid); }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t native_ = kInvalid;
};

}  // namespace detail

// A file opened for appending, created when missing. Every write lands at
// the end, even when other processes append to the same file.
class AppendFile {
 public:
  static std::expected<AppendFile, std::error_code> open(const std::filesystem::path& path);

  // The whole text in one write where the system allows it, so lines of
  // several processes do not interleave.
  std::expected<void, std::error_code> append(std::string_view text);

 private:
  explicit AppendFile(detail::OwnedHandle handle) : handle_(std::move(handle)) {}
  detail::OwnedHandle handle_;
};

// A file opened for reading that other processes may go on writing,
// renaming and deleting meanwhile. A folder is refused (is_a_directory).
class ReadOnlyFile {
 public:
  static std::expected<ReadOnlyFile, std::error_code> open(const std::filesystem::path& path);

  // The current size of the file.
  std::expected<std::uint64_t, std::error_code> size() const;
  // Up to buffer.size() bytes from the current position; 0 at the end.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
  // Up to buffer.size() bytes at `offset`; the current position stays.
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> buffer) const;

 private:
  explicit ReadOnlyFile(detail::OwnedHandle handle) : handle_(std::move(handle)) {}
  detail::OwnedHandle handle_;
};

// Who may open a file that create_exclusive makes.
enum class Sharing {
  Owner,    // its owner only
  Machine,  // every account that shares the machine's secrets (machine_scope.hpp)
};

// A new file open for writing.
class WriteFile {
 public:
  std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> data);
  // Flushes what was written to the disk.
  std::expected<void, std::error_code> sync();
  // Closes now, reporting a failed close.
  std::expected<void, std::error_code> close() { return handle_.close(); }

 private:
  friend std::expected<WriteFile, std::error_code> create_exclusive(const std::filesystem::path& path, Sharing sharing);
  explicit WriteFile(detail::OwnedHandle handle) : handle_(std::move(handle)) {}
  detail::OwnedHandle handle_;
};

// Creates a file that must not exist yet (file_exists otherwise), readable
// and writable by those `sharing` names.
std::expected<WriteFile, std::error_code> create_exclusive(const std::filesystem::path& path,
                                                           Sharing sharing = Sharing::Owner);

// Moves `from` over `to` in one step: readers see the old file or the new
// one, never a mix.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file; a missing one is no_such_file_or_directory.
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// The last modification time, to the precision the file system keeps.
std::expected<FileTime, std::error_code> modified_time(const std::filesystem::path& path);

// What tells one state of a file from the next, whichever program wrote
// it: its device and file number (a file moved over it brings new ones),
// size and modification time; none when it cannot be read or is absent.
std::optional<std::string> file_stamp(const std::filesystem::path& path);

// When the file itself (not a link's target) was created; nothing when the
// file system does not keep it or the file cannot be read.
std::optional<FileTime> birth_time(const std::filesystem::path& path);

// An exclusive lock on a folder, shared by every process that takes it;
// released on destruction and by the system when its process dies.
class FolderLock {
 public:
  // Waits until the lock is free.
  static std::expected<FolderLock, std::error_code> acquire(const std::filesystem::path& folder);

 private:
  explicit FolderLock(detail::OwnedHandle handle) : handle_(std::move(handle)) {}
  detail::OwnedHandle handle_;
};

}  // namespace qel_platform::files
