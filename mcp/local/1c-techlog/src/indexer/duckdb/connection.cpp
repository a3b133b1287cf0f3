/*
 * Opens DuckDB databases through the C API and ties each handle to an object that frees it.
 * Opening takes a lease from OpenFiles first, then applies the options, opens the file and
 * connects, and closing undoes this in reverse. Queries and prepared statements hand back DuckDB's
 * message on failure. in_transaction builds on query, so the work in its body must go through the
 * same connection to be covered by the transaction.
 */
#include "indexer/duckdb/connection.hpp"

#include <fmt/format.h>

#include <utility>

namespace qel_techlog_server::indexer::duckdb {
namespace {

// Owns the native configuration for the length of one open. A constructor can't return an error,
// so a failed creation is remembered in created_ and reported by the first set.
class Config {
 public:
  Config() { created_ = duckdb_create_config(&config_) == DuckDBSuccess; }
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  ~Config() {
    if (created_) duckdb_destroy_config(&config_);
  }

  std::expected<void, DbError> set(const char* name, const std::string& value) {
    if (!created_) return std::unexpected(DbError{"DuckDB configuration could not be created"});
    if (duckdb_set_config(config_, name, value.c_str()) != DuckDBSuccess) {
      return std::unexpected(DbError{fmt::format("DuckDB option {} = {} is not accepted", name, value)});
    }
    return {};
  }

  duckdb_config native() const { return config_; }

 private:
  duckdb_config config_ = nullptr;
  bool created_ = false;
};

std::expected<void, DbError> apply(Config& config, const OpenConfig& options) {
  if (auto r = config.set("max_memory", options.max_memory); !r) return r;
  if (auto r = config.set("threads", std::to_string(options.threads)); !r) return r;
  // Options left empty are not set at all, so DuckDB's defaults apply to them.
  if (options.access_mode) {
    if (auto r = config.set("access_mode", *options.access_mode); !r) return r;
  }
  if (options.temp_directory) {
    if (auto r = config.set("temp_directory", options.temp_directory->string()); !r) return r;
  }
  if (options.checkpoint_threshold) {
    if (auto r = config.set("checkpoint_threshold", *options.checkpoint_threshold); !r) return r;
  }
  return {};
}

}  // namespace

std::expected<Connection, DbError> Connection::open(OpenFiles& open_files, const std::filesystem::path& path,
                                                    const OpenConfig& config) {
  // An absent mode or AUTOMATIC also counts as writing, so just an explicit "READ_ONLY" can share
  // the file with other readers.
  const auto mode = config.access_mode == "READ_ONLY" ? OpenMode::Read : OpenMode::Write;
  // The lease comes before DuckDB touches the file, so a conflict within this process is refused
  // without opening anything.
  auto lease = open_files.acquire(path, mode);
  if (!lease) return std::unexpected(lease.error());

  Config native_config;
  if (auto r = apply(native_config, config); !r) return std::unexpected(r.error());

  // Declared after the lease, so on an early return it is destroyed first and the file is closed
  // before the lease is given up.
  Connection connection;
  char* error = nullptr;
  if (duckdb_open_ext(path.c_str(), &connection.database_, native_config.native(), &error) != DuckDBSuccess) {
    DbError failure{error != nullptr ? std::string(error) : "database could not be opened"};
    // DuckDB allocated this text and the caller must free it, which is done after the copy into
    // failure.
    if (error != nullptr) duckdb_free(error);
    return std::unexpected(std::move(failure));
  }
  if (duckdb_connect(connection.database_, &connection.connection_) != DuckDBSuccess) {
    return std::unexpected(DbError{"connection to the database could not be made"});
  }
  connection.lease_ = std::move(*lease);
  return connection;
}

// The new object has no lease either, so OpenFiles doesn't know of it. The file counts as held for
// as long as the first connection lives.
std::expected<Connection, DbError> Connection::another() const {
  // No database of its own: closing it only disconnects.
  Connection connection;
  if (duckdb_connect(database_, &connection.connection_) != DuckDBSuccess) {
    return std::unexpected(DbError{"connection to the database could not be made"});
  }
  return connection;
}

// The source is left with null handles and no leases, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      lease_(std::move(other.lease_)),
      extra_leases_(std::move(other.extra_leases_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    database_ = std::exchange(other.database_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
    lease_ = std::move(other.lease_);
    extra_leases_ = std::move(other.extra_leases_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// The connection must be closed before its database. Null checks and resetting let this run on an
// empty, moved-from or partly opened object.
void Connection::close() {
  if (connection_ != nullptr) duckdb_disconnect(&connection_);
  if (database_ != nullptr) duckdb_close(&database_);
  connection_ = nullptr;
  database_ = nullptr;
  // Leases go only after the file is closed.
  extra_leases_.clear();
  // Assigning an empty lease releases the one held, which lets another opener in this process
  // acquire the file.
  lease_ = OpenFiles::Lease();
}

std::expected<Result, DbError> Connection::query(std::string_view sql) {
  const std::string text(sql);
  duckdb_result raw{};
  const auto state = duckdb_query(connection_, text.c_str(), &raw);
  // The result object receives raw even when the query failed, and stays alive while the error
  // text is read from raw and copied.
  Result result(raw);
  if (state != DuckDBSuccess) {
    const char* message = duckdb_result_error(&raw);
    return std::unexpected(DbError{message != nullptr ? message : "query failed"});
  }
  return result;
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
  const std::string text(sql);
  duckdb_prepared_statement raw = nullptr;
  const auto state = duckdb_prepare(connection_, text.c_str(), &raw);
  // A failed prepare can still yield a handle carrying the message, so the statement takes it
  // before the state is checked.
  Statement statement(raw);
  if (state != DuckDBSuccess) {
    const char* message = raw != nullptr ? duckdb_prepare_error(raw) : nullptr;
    return std::unexpected(DbError{message != nullptr ? message : "statement could not be prepared"});
  }
  return statement;
}

std::expected<void, DbError> in_transaction(Connection& connection,
                                            const std::function<std::expected<void, DbError>()>& body) {
  // If the transaction can't begin, the body is not run and there is nothing to roll back.
  if (auto begun = connection.query("BEGIN TRANSACTION"); !begun) return std::unexpected(begun.error());
  auto done = body();
  if (done) {
    auto committed = connection.query("COMMIT");
    if (committed) return {};
    // A failed commit goes on to the same rollback as a failed body. The rollback's own result is
    // ignored, so the caller sees the first error.
    done = std::unexpected(committed.error());
  }
  (void)connection.query("ROLLBACK");
  return done;
}

}  // namespace qel_techlog_server::indexer::duckdb
