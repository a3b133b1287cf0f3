// A file this program alone has open, so that no other process reads or
// writes it meanwhile: on Windows opened sharing nothing, where another
// opener gets a sharing or lock violation (errors 32 and 33); on Linux open
// under a write lock on the whole file, the lock DuckDB takes on its
// database, so that each keeps the other out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "qel_platform/files.hpp"

namespace qel_platform::files {

class ExclusiveFile {
 public:
  // A missing file is no_such_file_or_directory; a file another process
  // holds gives an error for which is_held_error is true. A link is not
  // followed.
  static std::expected<ExclusiveFile, std::error_code> open(const std::filesystem::path& path);

  std::expected<std::uint64_t, std::error_code> size() const;
  // Copies from the current position to the end into `to`, a new file (it
  // must not exist yet) with the source's permissions, flushed to the disk
  // before it is closed; gives the bytes copied. A failed copy leaves `to`.
  std::expected<std::uint64_t, std::error_code> copy_rest_to_new(const std::filesystem::path& to);
  // Releases the hold now.
  std::expected<void, std::error_code> close() { return handle_.close(); }

 private:
  explicit ExclusiveFile(detail::OwnedHandle handle) : handle_(std::move(handle)) {}
  detail::OwnedHandle handle_;
};

// Whether the open was refused because another process holds the file.
bool is_held_error(const std::error_code& error);

// Flushes the folder's entries (new and renamed names) to the disk.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

}  // namespace qel_platform::files
