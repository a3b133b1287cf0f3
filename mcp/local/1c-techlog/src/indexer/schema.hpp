// The index database: its tables, how it is opened for writing and for
// reading, and the per-file reading marks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/file_key.hpp"
#include "indexer/context.hpp"
#include "indexer/duckdb/connection.hpp"
#include "indexer/index_error.hpp"

namespace qel_techlog_server::indexer::schema {

using duckdb::Connection;
using duckdb::DbError;
using format::stream::FileKey;
using index_error::IndexError;

struct LockRetryPolicy {
  std::chrono::milliseconds base_delay{250};
  unsigned attempts = 1;  // at least 1
};

// The index job's policy and the compaction copy's.
inline constexpr LockRetryPolicy job_lock_policy{std::chrono::milliseconds{250}, 7};
inline constexpr LockRetryPolicy copy_lock_policy{std::chrono::milliseconds{250}, 1};

// DuckDB's memory limit of a connection that writes the index.
inline constexpr std::string_view writer_memory = "512MB";
// While a round appends: the rows reach the file as each row group is
// written, so DuckDB's buffers need little. Yet its ordered insert adds a
// second thread only once it has reserved one thread's share, 4 MiB a
// column (40 MiB for the ten), and it reserves at most a quarter of this
// limit: under about 168 MB it inserts and compresses on one thread while
// the other idles. What DuckDB holds outside its buffers (a few hundred MB
// on a large round) and the portions the round reads ahead come on top.
inline constexpr std::string_view appending_memory = "192MB";

// Spills into a directory of its own next to the file.
std::expected<Connection, DbError> open_db(const IndexContext& context, const std::filesystem::path& path,
                                           bool heavy_allowed, std::optional<std::string> access_mode);

std::expected<Connection, IndexError> ensure_schema(const IndexContext& context, const std::filesystem::path& path,
                                                    const LockRetryPolicy& policy);

// A limit of our own constants only, as DuckDB writes them ("512MB").
std::expected<void, DbError> set_memory_limit(Connection& connection, std::string_view limit);

bool is_lock_error(std::string_view error);

std::expected<void, IndexError> ensure_progress_table(Connection& connection);

struct ReadMark {
  bool stale = false;
  std::uint64_t offset = 0;
};

std::expected<ReadMark, IndexError> read_offset(Connection& connection, std::string_view process_dir,
                                                std::string_view log_file, std::uint64_t file_length);

// Every file's read mark at once, for a round that reads the marks while
// its connection is busy inserting: a file's own mark changes only after
// the round started that file. A NULL mark is none.
using ReadMarks = std::map<std::pair<std::string, std::string>, std::optional<std::uint64_t>>;
std::expected<ReadMarks, IndexError> read_marks(Connection& connection);
// What `read_offset` gives, from the marks read at once.
ReadMark mark_in(const ReadMarks& marks, const FileKey& key, std::uint64_t file_length);

std::expected<void, IndexError> drop_file_data(Connection& connection, std::string_view process_dir,
                                               std::string_view log_file);

using KeepPredicate = std::function<bool(const FileKey&)>;

std::expected<std::vector<FileKey>, IndexError> list_progress(Connection& connection, const KeepPredicate& keep);
std::expected<std::uint64_t, IndexError> forget_progress(Connection& connection, const KeepPredicate& keep);

std::expected<std::uint64_t, IndexError> database_size(Connection& connection);

// The names of a table's columns; none when the file has no such table.
// `table` is one of the schema's own names, never text from outside.
std::expected<std::optional<std::vector<std::string>>, DbError> table_columns(Connection& connection,
                                                                              std::string_view table);

// Whether techlog_events has the session_id and connect_id columns: a file
// opened only for reading since they were added may lack them.
std::expected<bool, DbError> has_id_columns(Connection& connection);

}  // namespace qel_techlog_server::indexer::schema
