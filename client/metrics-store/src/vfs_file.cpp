/*
 * Reads a file by calling the default SQLite VFS directly, without a database connection. open()
 * builds the layer's file object in a byte buffer, size() and read() work through its method
 * table, and copy_to() joins them chunk by chunk. The open_ flag decides who closes the file.
 */
#include "vfs_file.hpp"

#include <algorithm>
#include <fstream>
#include <utility>

#include "qel_sqlite/error.hpp"

namespace qel_metrics_store::vfs_file {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

sqlite3_file* as_file(const std::unique_ptr<char[]>& bytes) { return reinterpret_cast<sqlite3_file*>(bytes.get()); }

MetricsStoreError failed(int rc) { return MetricsStoreError::sqlite(qel_sqlite::error_of(nullptr, rc)); }

}  // namespace

StoreResult<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return std::unexpected(failed(SQLITE_ERROR));
  ReadOnlyFile file;
  // The layer reads parameters after a name's end: it ends in two NULs.
  file.name_ = path.string();
  file.name_.push_back('\0');
  // The VFS says how large its file object is, so the space is sized at run time.
  file.file_ = std::make_unique<char[]>(static_cast<std::size_t>(vfs->szOsFile));
  int flags = 0;
  const int rc = vfs->xOpen(vfs, file.name_.c_str(), as_file(file.file_), SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB,
                            &flags);
  // open_ is still false here, so the destructor does not call xClose on a file that failed to
  // open.
  if (rc != SQLITE_OK) return std::unexpected(failed(rc));
  file.open_ = true;
  return file;
}

// Takes the flag from `other`, so the file is closed once, by the new owner.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : name_(std::move(other.name_)), file_(std::move(other.file_)), open_(std::exchange(other.open_, false)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (open_) as_file(file_)->pMethods->xClose(as_file(file_));
}

StoreResult<std::int64_t> ReadOnlyFile::size() const {
  sqlite3_int64 size = 0;
  if (const int rc = as_file(file_)->pMethods->xFileSize(as_file(file_), &size); rc != SQLITE_OK) {
    return std::unexpected(failed(rc));
  }
  return size;
}

StoreResult<std::string> ReadOnlyFile::read(std::int64_t offset, std::size_t count) const {
  auto total = size();
  if (!total) return std::unexpected(std::move(total.error()));
  // The count is cut to what the file has, because xRead reports a read past the end as an error.
  // In a 100-byte file, 20 bytes from offset 90 give 10; an offset beyond the end gives an empty
  // string.
  const auto available = static_cast<std::size_t>(std::max<std::int64_t>(*total - offset, 0));
  std::string bytes(std::min(count, available), '\0');
  if (bytes.empty()) return bytes;
  const int rc = as_file(file_)->pMethods->xRead(as_file(file_), bytes.data(), static_cast<int>(bytes.size()), offset);
  if (rc != SQLITE_OK) return std::unexpected(failed(rc));
  return bytes;
}

StoreResult<void> ReadOnlyFile::copy_to(const std::filesystem::path& target) const {
  auto total = size();
  if (!total) return std::unexpected(std::move(total.error()));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  // The size is taken once at the start, so bytes appended during the copy are left out.
  for (std::int64_t at = 0; at < *total; at += kCopyChunk) {
    auto chunk = read(at, kCopyChunk);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    out.write(chunk->data(), static_cast<std::streamsize>(chunk->size()));
  }
  out.close();
  // Stream errors stick, so this one test after close() covers the open, the writes and the final
  // flush.
  if (!out) return std::unexpected(MetricsStoreError::io(std::make_error_code(std::errc::io_error)));
  return {};
}

}  // namespace qel_metrics_store::vfs_file
