// Which database files this process has open, and how. DuckDB's file lock
// is held per process on Linux, so two opens inside one process would not
// exclude each other without this: a writer excludes everyone, readers
// exclude only a writer, as between processes.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "indexer/duckdb/error.hpp"

namespace qel_techlog_server::indexer::duckdb {

enum class OpenMode { Write, Read };

class OpenFiles : public std::enable_shared_from_this<OpenFiles> {
 public:
  // Released on destruction.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

   private:
    friend class OpenFiles;
    Lease(std::shared_ptr<OpenFiles> owner, std::string key, OpenMode mode)
        : owner_(std::move(owner)), key_(std::move(key)), mode_(mode) {}
    void release();

    std::shared_ptr<OpenFiles> owner_;
    std::string key_;
    OpenMode mode_ = OpenMode::Read;
  };

  static std::shared_ptr<OpenFiles> create() { return std::shared_ptr<OpenFiles>(new OpenFiles()); }

  // The error reads like DuckDB's own lock conflict, so callers treat both alike.
  std::expected<Lease, DbError> acquire(const std::filesystem::path& path, OpenMode mode);

 private:
  OpenFiles() = default;
  void release(const std::string& key, OpenMode mode);

  struct Holders {
    bool writer = false;
    unsigned readers = 0;
  };

  std::mutex mutex_;
  std::map<std::string, Holders> files_;
};

}  // namespace qel_techlog_server::indexer::duckdb
