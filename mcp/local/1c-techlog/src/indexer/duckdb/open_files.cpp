/*
 * Keeps a table of the files open in this process, allowing one writer or several readers per
 * file. acquire records a holder and returns a lease, and the lease's release takes that holder
 * off again. A mutex guards the table, and leases share ownership of it, so it outlives them.
 */
#include "indexer/duckdb/open_files.hpp"

#include <fmt/format.h>

namespace qel_techlog_server::indexer::duckdb {
namespace {

// Resolves links and relative parts so that different spellings of a path share one entry. The
// weak form also accepts a file that doesn't exist yet.
std::string file_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto full = std::filesystem::weakly_canonical(path, ec);
  if (ec) full = std::filesystem::absolute(path, ec).lexically_normal();
  return full.string();
}

}  // namespace

OpenFiles::Lease::Lease(Lease&& other) noexcept
    : owner_(std::move(other.owner_)), key_(std::move(other.key_)), mode_(other.mode_) {}

OpenFiles::Lease& OpenFiles::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    key_ = std::move(other.key_);
    mode_ = other.mode_;
  }
  return *this;
}

OpenFiles::Lease::~Lease() { release(); }

// A moved-from lease has no owner, so a holder is given back once.
void OpenFiles::Lease::release() {
  if (owner_) owner_->release(key_, mode_);
  owner_.reset();
}

std::expected<OpenFiles::Lease, DbError> OpenFiles::acquire(const std::filesystem::path& path, OpenMode mode) {
  auto key = file_key(path);
  std::lock_guard lock(mutex_);
  auto& holders = files_[key];
  const bool conflict = holders.writer || (mode == OpenMode::Write && holders.readers > 0);
  if (conflict) {
    // Worded like DuckDB's own lock error, since callers recognise a lock by its text.
    return std::unexpected(DbError{fmt::format(
        "IO Error: Could not set lock on file \"{}\": Conflicting lock is held by another connection of this process",
        path.string())});
  }
  if (mode == OpenMode::Write) holders.writer = true;
  else ++holders.readers;
  // shared_from_this requires the table itself to be held by a shared_ptr.
  return Lease(shared_from_this(), std::move(key), mode);
}

void OpenFiles::release(const std::string& key, OpenMode mode) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(key);
  if (it == files_.end()) return;
  if (mode == OpenMode::Write) it->second.writer = false;
  else if (it->second.readers > 0) --it->second.readers;
  // With two readers, the first release leaves a count of 1 and the second erases the entry, after
  // which a writer is admitted.
  if (!it->second.writer && it->second.readers == 0) files_.erase(it);
}

}  // namespace qel_techlog_server::indexer::duckdb
