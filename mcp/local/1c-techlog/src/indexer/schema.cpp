/*
 * Opens the index database, brings its tables up to date and keeps the record of how far each log
 * file has been read. ensure_schema comes first, as the other functions need its tables;
 * ensure_progress_table then adds the progress table that the marks are read from. A progress row
 * holds a file's indexed byte count, or NULL when that count is unknown. Changes that belong
 * together run in one transaction, and DuckDB's errors become IndexError with a kind that fits the
 * step.
 */
#include "indexer/schema.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "qel_base/uuid.hpp"

namespace qel_techlog_server::indexer::schema {
namespace {

// Run in order at each ensure_schema call, so every statement must do no harm when repeated. The
// second entry holds three statements in one string and removes indexes that an existing file may
// still have.
constexpr std::array<std::string_view, 5> schema_statements{
    "CREATE TABLE IF NOT EXISTS techlog_events (\n"
    "    datetime          TIMESTAMP   NOT NULL,\n"
    "    duration_us       UBIGINT     NOT NULL,\n"
    "    event_name        VARCHAR     NOT NULL,\n"
    "    level             VARCHAR     NOT NULL,\n"
    "    process_dir       VARCHAR     NOT NULL,\n"
    "    log_file          VARCHAR     NOT NULL,\n"
    "    props             VARCHAR     NOT NULL,\n"
    "    positional_tokens VARCHAR     NOT NULL,\n"
    "    session_id        VARCHAR,\n"
    "    connect_id        VARCHAR\n"
    ")",
    "DROP INDEX IF EXISTS idx_techlog_datetime;\n"
    "DROP INDEX IF EXISTS idx_techlog_event_datetime;\n"
    "DROP INDEX IF EXISTS idx_techlog_process_datetime;",
    "CREATE TABLE IF NOT EXISTS techlog_thinned_hours (hour TIMESTAMP NOT NULL)",
    "CREATE TABLE IF NOT EXISTS techlog_index_floor (hour TIMESTAMP NOT NULL)",
    "CREATE TABLE IF NOT EXISTS techlog_index_source (dir VARCHAR NOT NULL)",
};

// Kept out of the list above, because ensure_progress_table must know whether the table was there
// before creating it.
constexpr std::string_view progress_statement =
    "CREATE TABLE IF NOT EXISTS techlog_index_progress (\n"
    "    process_dir   VARCHAR NOT NULL,\n"
    "    log_file      VARCHAR NOT NULL,\n"
    "    indexed_bytes UBIGINT,\n"
    "    PRIMARY KEY (process_dir, log_file)\n"
    ")";

// Files written before the two id columns existed get them, filled from
// the properties, so searches by session or connection scan a narrow column
// instead of every property text.
std::expected<void, DbError> add_id_columns(Connection& connection) {
  auto present = has_id_columns(connection);
  if (!present) return std::unexpected(present.error());
  if (*present) return {};
  // One transaction, so a file never keeps the columns without their values: the next call would
  // find both columns and skip the filling.
  return duckdb::in_transaction(connection, [&]() -> std::expected<void, DbError> {
    // The columns must exist before the UPDATE fills them. The quotes in the second JSON path keep
    // t:connectID one key in spite of its colon.
    for (std::string_view statement :
         {"ALTER TABLE techlog_events ADD COLUMN session_id VARCHAR",
          "ALTER TABLE techlog_events ADD COLUMN connect_id VARCHAR",
          "UPDATE techlog_events SET session_id = json_extract_string(props, '$.SessionID'), "
          "connect_id = json_extract_string(props, '$.\"t:connectID\"')"}) {
      if (auto done = connection.query(statement); !done) return std::unexpected(done.error());
    }
    return {};
  });
}

std::string simple_uuid(qel_platform::Random& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes);
  auto text = qel_base::Uuid::v4_from_random(bytes).to_string();
  std::erase(text, '-');
  return text;
}

// `sql` must have exactly two placeholders, the process directory first and the log file second.
// Rows returned or changed are not reported.
std::expected<void, DbError> run_keyed(Connection& connection, std::string_view sql, const FileKey& key) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto r = statement->bind(1, key.process_dir); !r) return r;
  if (auto r = statement->bind(2, key.log_file); !r) return r;
  auto result = statement->execute();
  if (!result) return std::unexpected(result.error());
  return {};
}

std::expected<void, IndexError> create_parent(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  // A bare file name has no parent, and create_directories would fail on an empty path.
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  // A directory that already exists sets no error code, so repeated calls pass.
  if (ec) return std::unexpected(IndexError{IndexError::Kind::CreateDir, parent, ec.message()});
  return {};
}

}  // namespace

std::expected<Connection, DbError> open_db(const IndexContext& context, const std::filesystem::path& path,
                                           bool heavy_allowed, std::optional<std::string> access_mode) {
  duckdb::OpenConfig config;
  config.max_memory = heavy_allowed ? "2GB" : std::string(writer_memory);
  config.threads = 2;
  // An absent mode compares unequal to "READ_ONLY" below, so a default opening gets the checkpoint
  // threshold as well.
  config.access_mode = std::move(access_mode);
  // The random suffix gives each opening its own spill directory beside the database, so two
  // openings of one path do not mix their temporary files.
  config.temp_directory = std::filesystem::path(path.string() + ".tmp." + simple_uuid(*context.random));
  // A checkpoint recompresses a row group still being filled, so the round
  // commits whole row groups; a WAL of a row group or two then keeps the
  // rows not yet checkpointed, and the pause of each checkpoint, small. The
  // strings keep their compression: the file stays smaller than with it off.
  if (config.access_mode != "READ_ONLY") config.checkpoint_threshold = "64MiB";
  return Connection::open(*context.open_files, path, config);
}

std::expected<void, DbError> set_memory_limit(Connection& connection, std::string_view limit) {
  // The limit becomes part of the statement's text inside single quotes, so it must be a plain
  // size such as 2GB.
  auto done = connection.query(fmt::format("SET memory_limit = '{}'", limit));
  if (!done) return std::unexpected(done.error());
  return {};
}

// A lock conflict is recognisable only by its text, so known fragments are searched for,
// case-sensitively. The Russian one is there because the system's message follows the system's
// language. An error that matches none of them makes ensure_schema give up without a retry.
bool is_lock_error(std::string_view error) {
  for (std::string_view marker :
       {"already open", "Could not set lock", "занят другим процессом", "being used by another process"}) {
    if (error.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::expected<Connection, IndexError> ensure_schema(const IndexContext& context, const std::filesystem::path& path,
                                                    const LockRetryPolicy& policy) {
  if (auto made = create_parent(path); !made) return std::unexpected(made.error());
  std::string last_lock_error;
  // Only the opening is retried, and only after a lock conflict; a failed schema statement returns
  // at once. With zero attempts the loop is skipped and the result is Locked with an empty text.
  for (unsigned attempt = 0; attempt < policy.attempts; ++attempt) {
    auto connection = open_db(context, path, false, std::nullopt);
    if (connection) {
      // The events table must exist before add_id_columns looks at its columns; a newly created
      // one already has both.
      for (auto statement : schema_statements) {
        if (auto done = connection->query(statement); !done) {
          return std::unexpected(index_error::schema_error(done.error().message));
        }
      }
      if (auto added = add_id_columns(*connection); !added) {
        return std::unexpected(index_error::schema_error(added.error().message));
      }
      return std::move(*connection);
    }
    if (!is_lock_error(connection.error().message)) {
      return std::unexpected(IndexError{IndexError::Kind::Open, path, connection.error().message});
    }
    last_lock_error = connection.error().message;
    // The delay doubles each time: a base of 100 ms and 4 attempts give waits of 100, 200 and 400
    // ms, with none after the last attempt.
    if (attempt + 1 < policy.attempts) context.sleep(policy.base_delay * (1LL << attempt));
  }
  return std::unexpected(IndexError{IndexError::Kind::Locked, path, last_lock_error});
}

std::expected<void, IndexError> ensure_progress_table(Connection& connection) {
  // Creating and seeding commit together. If the table could remain without its seed rows, the
  // next call would take it for an existing one and never add them.
  auto done = duckdb::in_transaction(connection, [&]() -> std::expected<void, DbError> {
    auto existed = connection.query(
        "SELECT COUNT(*) FROM duckdb_tables() WHERE table_name = 'techlog_index_progress'");
    if (!existed) return std::unexpected(existed.error());
    // Must be read before the CREATE, after which the table is there in either case.
    const bool had_table = existed->int64(0, 0).value_or(0) > 0;
    if (auto created = connection.query(progress_statement); !created) return std::unexpected(created.error());
    if (had_table) return {};
    // Files that already have events get a row with NULL: they are known, but how far they were
    // read is not. read_offset answers such a row with a set flag and offset 0.
    auto seeded = connection.query(
        "INSERT INTO techlog_index_progress (process_dir, log_file, indexed_bytes)\n"
        "SELECT DISTINCT process_dir, log_file, NULL FROM techlog_events");
    if (!seeded) return std::unexpected(seeded.error());
    return {};
  });
  if (!done) return std::unexpected(index_error::schema_error(done.error().message));
  return {};
}

// Compares the stored offset with the file's present length. An offset of 300 in a file of 300
// bytes gives a clear flag and 300; an offset of 500 in the same file sets the flag, as the file
// is now shorter than what was read.
std::expected<ReadMark, IndexError> read_offset(Connection& connection, std::string_view process_dir,
                                                std::string_view log_file, std::uint64_t file_length) {
  auto statement =
      connection.prepare("SELECT indexed_bytes FROM techlog_index_progress WHERE process_dir = ? AND log_file = ?");
  if (!statement) return std::unexpected(index_error::query_error(statement.error().message));
  if (auto r = statement->bind(1, process_dir); !r) return std::unexpected(index_error::query_error(r.error().message));
  if (auto r = statement->bind(2, log_file); !r) return std::unexpected(index_error::query_error(r.error().message));
  auto result = statement->execute();
  if (!result) return std::unexpected(index_error::query_error(result.error().message));
  // No row means a file not read so far: it starts at 0 with the flag clear, unlike the NULL case
  // below.
  if (result->row_count() == 0) return ReadMark{false, 0};
  const auto offset = result->uint64(0, 0);
  if (!offset) return ReadMark{true, 0};
  return ReadMark{*offset > file_length, *offset};
}

// Loads all marks with one query, so that mark_in can answer for many files without asking the
// database again. The map is a snapshot and does not see later changes to the table.
std::expected<ReadMarks, IndexError> read_marks(Connection& connection) {
  auto result = connection.query("SELECT process_dir, log_file, indexed_bytes FROM techlog_index_progress");
  if (!result) return std::unexpected(index_error::query_error(result.error().message));
  ReadMarks marks;
  for (std::uint64_t row = 0; row < result->row_count(); ++row) {
    auto process_dir = result->text(0, row);
    auto log_file = result->text(1, row);
    if (!process_dir || !log_file) return std::unexpected(index_error::query_error("a progress row has no file key"));
    // The offset stays optional, so mark_in can tell a NULL from a missing row.
    marks.emplace(std::pair{std::move(*process_dir), std::move(*log_file)}, result->uint64(2, row));
  }
  return marks;
}

// Follows the same rules as read_offset, on the loaded map; a change to one must be made in the
// other too.
ReadMark mark_in(const ReadMarks& marks, const FileKey& key, std::uint64_t file_length) {
  const auto found = marks.find(std::pair{key.process_dir, key.log_file});
  if (found == marks.end()) return ReadMark{false, 0};
  if (!found->second) return ReadMark{true, 0};
  return ReadMark{*found->second > file_length, *found->second};
}

std::expected<void, IndexError> drop_file_data(Connection& connection, std::string_view process_dir,
                                               std::string_view log_file) {
  const FileKey key{std::string(process_dir), std::string(log_file)};
  // Events and progress row go together. Events left without their row would be read again from 0
  // and stored twice; a row left without its events would make the reader skip what was deleted.
  auto done = duckdb::in_transaction(connection, [&]() -> std::expected<void, DbError> {
    if (auto r = run_keyed(connection, "DELETE FROM techlog_events WHERE process_dir = ? AND log_file = ?", key); !r) {
      return r;
    }
    return run_keyed(connection, "DELETE FROM techlog_index_progress WHERE process_dir = ? AND log_file = ?", key);
  });
  if (!done) return std::unexpected(index_error::write_error(done.error().message));
  return {};
}

std::expected<std::vector<FileKey>, IndexError> list_progress(Connection& connection, const KeepPredicate& keep) {
  auto result = connection.query("SELECT process_dir, log_file FROM techlog_index_progress");
  if (!result) return std::unexpected(index_error::query_error(result.error().message));
  std::vector<FileKey> keys;
  const auto rows = result->row_count();
  for (std::uint64_t row = 0; row < rows; ++row) {
    auto process_dir = result->text(0, row);
    auto log_file = result->text(1, row);
    // Both columns are NOT NULL, so an unreadable key means something is wrong with the data, and
    // the whole listing fails rather than leaving the row out.
    if (!process_dir || !log_file) return std::unexpected(index_error::query_error("a progress row has no file key"));
    FileKey key{std::move(*process_dir), std::move(*log_file)};
    // A true answer puts the key on the list; for forget_progress the listed keys are the ones to
    // delete.
    if (keep(key)) keys.push_back(std::move(key));
  }
  return keys;
}

std::expected<std::uint64_t, IndexError> forget_progress(Connection& connection, const KeepPredicate& keep) {
  auto keys = list_progress(connection, keep);
  if (!keys) return std::unexpected(keys.error());
  // Nothing selected, so no transaction is opened.
  if (keys->empty()) return 0;
  // Either all selected rows go or none. The files' events are left alone, unlike in
  // drop_file_data.
  auto done = duckdb::in_transaction(connection, [&]() -> std::expected<void, DbError> {
    for (const auto& key : *keys) {
      if (auto r = run_keyed(connection, "DELETE FROM techlog_index_progress WHERE process_dir = ? AND log_file = ?",
                             key);
          !r) {
        return r;
      }
    }
    return {};
  });
  if (!done) return std::unexpected(index_error::write_error(done.error().message));
  return keys->size();
}

// One table is looked up by name: a scan of the whole catalog, as
// duckdb_tables() makes, first builds the system's own views, which took
// longer than a search's own query.
std::expected<std::optional<std::vector<std::string>>, DbError> table_columns(Connection& connection,
                                                                              std::string_view table) {
  // The name goes into the statement's text inside quotes; the caller here passes a fixed one.
  auto columns = connection.query(fmt::format("SELECT name FROM pragma_table_info('{}')", table));
  if (!columns) {
    // DuckDB reports an unknown table as a catalog error, which is an answer here, not a failure:
    // the outer optional stays empty. Other errors are passed on.
    if (columns.error().message.starts_with("Catalog Error")) return std::nullopt;
    return std::unexpected(columns.error());
  }
  std::vector<std::string> names;
  for (std::uint64_t row = 0; row < columns->row_count(); ++row) {
    if (auto name = columns->text(0, row)) names.push_back(std::move(*name));
  }
  return names;
}

// True only when both columns are there; a missing events table gives false, not an error.
std::expected<bool, DbError> has_id_columns(Connection& connection) {
  auto columns = table_columns(connection, "techlog_events");
  if (!columns) return std::unexpected(columns.error());
  if (!*columns) return false;
  const auto has = [&](std::string_view name) { return std::ranges::find(**columns, name) != (*columns)->end(); };
  return has("session_id") && has("connect_id");
}

// Counts used blocks, not the length of the file, which need not shrink after deletions: 4 blocks
// of 262'144 bytes give 1'048'576. Recent deletions show only after a checkpoint, which
// size_prune_check therefore runs first.
std::expected<std::uint64_t, IndexError> database_size(Connection& connection) {
  auto result = connection.query(
      "SELECT used_blocks, block_size FROM pragma_database_size() WHERE database_name = current_database()");
  if (!result) return std::unexpected(index_error::query_error(result.error().message));
  if (result->row_count() == 0) return 0;
  const auto used = result->int64(0, 0).value_or(0);
  const auto block = result->int64(1, 0).value_or(0);
  // Tested before the casts, as a negative number would become a huge unsigned size. The 0
  // returned here counts as within any target.
  if (used < 1 || block < 1) return 0;
  return static_cast<std::uint64_t>(used) * static_cast<std::uint64_t>(block);
}

}  // namespace qel_techlog_server::indexer::schema
