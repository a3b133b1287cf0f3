/*
 * Opens a metrics file and serves its meta table and series lookup over one connection.
 * MetricsStore::open makes the folder, then open_connection retries open_attempt while the file is
 * busy; an attempt looks at the file, opens it, applies the settings and migrates an older schema.
 * Connection, cached statements and fairness state then live together in Impl, which the accessors
 * hand out by reference to the rest of the store. The meta writes end with the fairness yield when
 * they succeed.
 */
#include "qel_metrics_store/store.hpp"

#include <sqlite3.h>

#include <thread>

#include "qel_metrics_store/fairness.hpp"
#include "qel_metrics_store/migrations.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"
#include "readable.hpp"
#include "vfs_file.hpp"
#include "sql.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/file.hpp"

namespace qel_metrics_store {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_metrics_store";
constexpr std::string_view kMigrationsTarget = "qel_metrics_store::migrations";
// Twenty attempts have nineteen pauses between them, so at most 1.9 s is slept here, on top of
// what SQLite itself waits under kBusyTimeoutMs.
constexpr int kOpenAttempts = 20;
constexpr auto kAttemptPause = std::chrono::milliseconds(100);
constexpr int kBusyTimeoutMs = 5000;

// The page cache holds 16 MB rather than SQLite's 2 MB: a quarter's overview
// reads the hour layer of every series and, for each stretch lying across a
// norm, the five-minute rows inside it; in 2 MB each read took them from the
// file again.
constexpr std::string_view kSettings =
    "PRAGMA auto_vacuum = INCREMENTAL;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA wal_autocheckpoint = 0;"
    "PRAGMA journal_size_limit = 16777216;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA cache_size = -16384;";

// A failure that did not come from SQLite has no source and counts as not busy, so open_connection
// gives up on it at once.
bool busy_code(const MetricsStoreError& error) {
  const SqliteFailure* failure = error.sqlite_source();
  return failure != nullptr && (failure->code == SQLITE_BUSY || failure->code == SQLITE_LOCKED);
}

// A result without a row reads as 0, which is also what SQLite reports for a newly created file;
// migrate() then starts from version 0.
StoreResult<std::int64_t> read_user_version(sqlite3* db) {
  auto version = sql::query_optional_int(db, "PRAGMA user_version");
  if (!version) return std::unexpected(std::move(version.error()));
  return version->value_or(0);
}

// NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not use it at the
// same time.
StoreResult<Connection> open_raw(const std::string& name) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before rc is looked at: sqlite3_open_v2 usually gives a handle even when it fails, and
  // that handle has to be closed too. The error is read from it before the owner goes out of
  // scope.
  Connection connection(raw);
  if (rc != SQLITE_OK) return std::unexpected(sql::failure(raw, rc));
  // Set before the first statement, so that the settings and BEGIN IMMEDIATE wait up to 5 s for a
  // lock before they fail as busy.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return connection;
}

// Steps 6 to 9: migrate inside one write transaction.
StoreResult<void> migrate(sqlite3* db, const qel_platform::Clock& clock) {
  const auto started = clock.steady_now();
  if (auto begun = sql::execute(db, "BEGIN IMMEDIATE"); !begun) return begun;
  // Read again under the write lock. The version seen by open_attempt came from before the lock,
  // and another process may have migrated meanwhile; from here until the commit no one else can
  // change it.
  auto from = read_user_version(db);
  if (!from) {
    sql::rollback_if_open(db);
    return std::unexpected(std::move(from.error()));
  }
  // Nothing was written, so the rollback serves just to give the write lock back.
  if (*from == migrations::kSchemaVersion) {
    log::info(kMigrationsTarget, "qel-executor: metrics store schema was migrated by another opener",
              {{"version", *from}});
    sql::rollback_if_open(db);
    return {};
  }
  // SQLite counts changed rows over the connection's whole life; the difference from this mark
  // gives the rows of the migration alone.
  const std::int64_t changes_before = sql::total_changed_rows(db);
  if (auto ran = migrations::run_migrations(db, *from); !ran) {
    sql::rollback_if_open(db);
    return ran;
  }
  if (auto committed = sql::commit(db); !committed) return committed;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started);
  log::info(kMigrationsTarget, "qel-executor: metrics store schema migrated",
            {{"from", *from},
             {"to", migrations::kSchemaVersion},
             {"rows_changed", sql::total_changed_rows(db) - changes_before},
             {"duration_ms", static_cast<std::int64_t>(elapsed.count())}});
  return {};
}

// Accepts 0 up to kSchemaVersion. A file from a newer schema is refused rather than written with
// statements that do not know its tables.
StoreResult<void> known_version(std::int64_t version) {
  if (version > migrations::kSchemaVersion || version < 0) {
    return std::unexpected(MetricsStoreError::unknown_schema(version, migrations::kSchemaVersion));
  }
  return {};
}

// One try at opening. The readable check comes first because open_raw may create the file and the
// settings may change it. On a failure after open_raw the connection is closed on return, so the
// next attempt starts afresh.
StoreResult<Connection> open_attempt(const std::string& name, const qel_platform::Clock& clock) {
  if (auto readable = readable::check_readable(name); !readable) return std::unexpected(std::move(readable.error()));
  auto connection = open_raw(name);
  if (!connection) return connection;
  sqlite3* db = connection->get();
  // Run at each open, as settings such as foreign_keys and cache_size last no longer than the
  // connection. auto_vacuum takes hold directly only while the file has no tables, so this must
  // precede migrate(). With wal_autocheckpoint at 0 a commit does not checkpoint the log; that has
  // to be asked for elsewhere.
  if (auto set = sql::execute(db, kSettings); !set) return std::unexpected(std::move(set.error()));
  auto version = read_user_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  // Checked again on the writing connection: another opener may have
  // moved the file on since the look.
  if (auto known = known_version(*version); !known) return std::unexpected(std::move(known.error()));
  if (*version == migrations::kSchemaVersion) return connection;
  if (auto migrated = migrate(db, clock); !migrated) return std::unexpected(std::move(migrated.error()));
  return connection;
}

}  // namespace

StoreResult<void> check_readable(const std::filesystem::path& path) { return readable::check_readable(path.string()); }

// Goes through SQLite's file layer, so that closing the file does not drop the locks of a
// connection this process holds on it. A file shorter than `count` gives what it has.
StoreResult<std::string> file_head(const std::filesystem::path& path, std::size_t count) {
  auto file = vfs_file::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return file->read(0, count);
}

// close_v2 accepts a null handle, and with statements still unfinalized it puts the real close off
// until the last of them is gone.
void ConnectionCloser::operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }

StoreResult<Connection> open_connection(const std::filesystem::path& path, const qel_platform::Clock& clock) {
  const std::string name = path.string();
  // A NUL inside the name would end the C string early and open a different file, so it is refused
  // before SQLite sees it.
  if (name.find('\0') != std::string::npos || !qel_base::unicode::is_valid_utf8(name)) {
    return std::unexpected(MetricsStoreError::sqlite(SqliteFailure{SQLITE_MISUSE, SQLITE_MISUSE, "path is not valid unicode"}));
  }
  // The loop has no end condition of its own: it leaves by success, by damage, by a failure that
  // is not busy, or with the busy error of attempt 20.
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(kAttemptPause);
    auto connection = open_attempt(name, clock);
    if (connection) {
      if (attempt > 1) {
        log::info(kTarget, "qel-executor: metrics store opened after a busy file", {{"path", name}, {"attempt", attempt}});
      }
      return connection;
    }
    // Asked before the busy test, so a damaged file is reported at once instead of being retried.
    if (connection.error().shows_damage()) return std::unexpected(readable::damage_named(std::move(connection.error())));
    if (!busy_code(connection.error()) || attempt == kOpenAttempts) return connection;
  }
}

// Kept on the heap, so moving a MetricsStore leaves these members at their addresses and
// references from the accessors stay valid.
struct MetricsStore::Impl {
  std::filesystem::path path;
  StoreConfig config;
  std::shared_ptr<const qel_platform::Clock> clock;
  // Declared before the connection so that statements are finalized before
  // it closes, and the fairness entry goes last.
  fairness::FairnessState fairness;
  Connection connection;
  sql::StatementCache statements{nullptr};
  std::int64_t cleanup_batch = std::numeric_limits<std::int64_t>::max();
  std::optional<std::int64_t> last_ops_raw_id;
  bool log_held = false;

  // The body runs before members are destroyed, so the cached statements go while the connection
  // is still open.
  ~Impl() { statements.clear(); }
};

MetricsStore::MetricsStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from store has no Impl, and the accessors do not check for that: it may be destroyed or
// assigned to, nothing else.
MetricsStore::MetricsStore(MetricsStore&&) noexcept = default;
MetricsStore& MetricsStore::operator=(MetricsStore&&) noexcept = default;
MetricsStore::~MetricsStore() = default;

StoreResult<MetricsStore> MetricsStore::open(const std::filesystem::path& path, StoreConfig config,
                                             std::shared_ptr<const qel_platform::Clock> clock) {
  // A bare file name has no parent to create. Folders that already exist are not an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(MetricsStoreError::io(ec));
  }
  auto connection = open_connection(path, *clock);
  if (!connection) return std::unexpected(std::move(connection.error()));
  log::info(kTarget, "qel-executor: metrics store opened", {{"path", path.string()}});
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->config = std::move(config);
  impl->clock = std::move(clock);
  impl->connection = std::move(*connection);
  // The cache takes the raw handle, so the connection must be in place first. `clock` and `config`
  // have been moved from by now and are read through impl.
  impl->statements = sql::StatementCache(impl->connection.get());
  // The fairness state is registered at its final heap address. If this fails, impl is dropped and
  // the connection closes with it.
  if (auto registered = fairness::register_store(impl->connection.get(), impl->fairness, path,
                                                 impl->config.handoff_wait, *impl->clock);
      !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  return MetricsStore(std::move(impl));
}

const std::filesystem::path& MetricsStore::path() const { return impl_->path; }
const StoreConfig& MetricsStore::config() const { return impl_->config; }
const qel_platform::Clock& MetricsStore::clock() const { return *impl_->clock; }
sqlite3* MetricsStore::connection() const { return impl_->connection.get(); }
sql::StatementCache& MetricsStore::statements() { return impl_->statements; }
fairness::FairnessState& MetricsStore::fairness() { return impl_->fairness; }
std::int64_t& MetricsStore::cleanup_batch() { return impl_->cleanup_batch; }
std::optional<std::int64_t>& MetricsStore::last_ops_raw_id() { return impl_->last_ops_raw_id; }
bool& MetricsStore::log_held() { return impl_->log_held; }

void MetricsStore::yield_after_commit() { fairness::yield_after_commit(impl_->fairness); }

// Tells three cases apart: a failed read is an error, a missing key an empty optional, and a key
// stored with empty text an empty string.
StoreResult<std::optional<std::string>> MetricsStore::meta_get(std::string_view key) {
  auto statement = sql::Statement::prepare(connection(), "SELECT value FROM meta WHERE key = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->rebind({key}); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

// Inserts the key or replaces its value. A failed write skips the yield, as nothing was committed.
StoreResult<void> MetricsStore::meta_set(std::string_view key, std::string_view value) {
  auto done = sql::execute(connection(),
                           "INSERT INTO meta (key, value) VALUES (?1, ?2)\n"
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           {key, value});
  if (done) yield_after_commit();
  return done;
}

// Deleting a key that is not there succeeds as well.
StoreResult<void> MetricsStore::meta_delete(std::string_view key) {
  auto done = sql::execute(connection(), "DELETE FROM meta WHERE key = ?1", {key});
  if (done) yield_after_commit();
  return done;
}

// A failed read, a missing key and text that is no number all give nothing; a caller that must
// tell them apart uses meta_get. Spaces around the number are allowed: " 42 " gives 42, "4 2"
// nothing.
std::optional<std::int64_t> MetricsStore::meta_get_i64(std::string_view key) {
  auto value = meta_get(key);
  if (!value || !*value) return std::nullopt;
  return sql::parse_i64(qel_base::unicode::trim(**value));
}

// Copies the file's own user_version into meta as text, beside the role of the writer. A role
// other than Service is written as "client".
StoreResult<void> MetricsStore::stamp_writer() {
  auto version = sql::query_optional_int(connection(), "SELECT user_version FROM pragma_user_version");
  if (!version) return std::unexpected(std::move(version.error()));
  if (auto set = meta_set("schema_version", std::to_string(version->value_or(0))); !set) return set;
  return meta_set("writer_role", config().role == WriterRole::Service ? "service" : "client");
}

// An empty optional means that no such series exists; none is created here.
StoreResult<std::optional<std::int64_t>> MetricsStore::find_series_id(std::string_view source, std::string_view name) {
  return sql::query_optional_int(connection(), "SELECT id FROM series WHERE source = ?1 AND name = ?2", {source, name});
}

std::optional<std::filesystem::path> default_path() {
  const auto base = qel_observability::program_data_dir();
  if (!base) return std::nullopt;
  return *base / "metrics.sqlite";
}

}  // namespace qel_metrics_store
