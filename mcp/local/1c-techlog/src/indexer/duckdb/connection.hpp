// One open DuckDB database file with one connection to it. Closing the
// connection closes the file; the in-process lease goes with it.
#pragma once

#include <duckdb.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/duckdb/error.hpp"
#include "indexer/duckdb/open_files.hpp"
#include "indexer/duckdb/result.hpp"
#include "indexer/duckdb/statement.hpp"

namespace qel_techlog_server::indexer::duckdb {

struct OpenConfig {
  std::string max_memory;
  unsigned threads = 2;
  std::optional<std::string> access_mode;  // AUTOMATIC, READ_ONLY or READ_WRITE
  std::optional<std::filesystem::path> temp_directory;
  // WAL size that starts an automatic checkpoint, as DuckDB writes it ("256MiB").
  std::optional<std::string> checkpoint_threshold;
};

class Connection {
 public:
  // A missing file is created unless the access mode is READ_ONLY.
  static std::expected<Connection, DbError> open(OpenFiles& open_files, const std::filesystem::path& path,
                                                 const OpenConfig& config);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements; the result is the last one's.
  std::expected<Result, DbError> query(std::string_view sql);
  std::expected<Statement, DbError> prepare(std::string_view sql);

  // A second connection to this one's database, for queries on another
  // thread; it must be dropped before this one.
  std::expected<Connection, DbError> another() const;

  // Keeps another file leased for as long as this connection lives, as for
  // a database attached to it.
  void hold(OpenFiles::Lease lease) { extra_leases_.push_back(std::move(lease)); }

  duckdb_connection native() const { return connection_; }

 private:
  Connection() = default;
  void close();

  duckdb_database database_ = nullptr;
  duckdb_connection connection_ = nullptr;
  OpenFiles::Lease lease_;
  std::vector<OpenFiles::Lease> extra_leases_;
};

// Runs `body` between BEGIN TRANSACTION and COMMIT; a failure of the body
// or of the commit rolls back and is returned.
std::expected<void, DbError> in_transaction(Connection& connection,
                                            const std::function<std::expected<void, DbError>()>& body);

}  // namespace qel_techlog_server::indexer::duckdb
