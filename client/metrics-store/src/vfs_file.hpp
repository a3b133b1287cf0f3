// A file read through SQLite's own file layer.
//
// On POSIX a process's locks on a file go with the first descriptor of it
// that the process closes. A store's bytes read with a descriptor of our own,
// beside a connection of this process, would drop that connection's locks,
// and another process would then take the store for unused and delete its
// log from under it. SQLite's layer shares one record per file among its
// descriptors and keeps a closed one open while locks are held.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store::vfs_file {

class ReadOnlyFile {
 public:
  // Opens `path` (a store's main file) read-only; it must exist.
  static StoreResult<ReadOnlyFile> open(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ~ReadOnlyFile();

  StoreResult<std::int64_t> size() const;
  // Up to `count` bytes from `offset`, fewer at the file's end.
  StoreResult<std::string> read(std::int64_t offset, std::size_t count) const;
  // The whole file copied to `target`, which is made anew.
  StoreResult<void> copy_to(const std::filesystem::path& target) const;

 private:
  ReadOnlyFile() = default;
  std::string name_;  // kept alive while open: the layer holds its pointer
  std::unique_ptr<char[]> file_;
  bool open_ = false;
};

}  // namespace qel_metrics_store::vfs_file
