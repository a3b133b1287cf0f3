/*
 * Rebuilds an index as a fresh DuckDB file beside the old one, and clears what earlier runs left
 * on disk. Events move in ten-minute chunks, with sleeps in between that hold the average write
 * rate near a cap and let a pause check stop the work. The bookkeeping tables follow, and matching
 * event counts are required before the copy is reported as done. A stopped or failed copy stays on
 * disk, so the caller has to remove it.
 */
#include "indexer/compact_copy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "indexer/local_time.hpp"
#include "indexer/schema.hpp"
#include "indexer/side_files.hpp"
#include "qel_base/unicode.hpp"
#include "qel_platform/files.hpp"

namespace qel_techlog_server::indexer::compact_copy {
namespace {

using side_files::side_file_path;

// Age is judged by the directory's modification time; a fresher one may still belong to a live
// connection.
constexpr std::chrono::seconds orphan_age{3600};
// Has to equal the 10 MINUTE bucket in chunk_starts(): a shorter length would leave out events at
// the end of each bucket, a longer one would copy some twice.
constexpr auto chunk_length = std::chrono::minutes{10};

// BY NAME pairs columns by name, so a different column order in the old file does no harm. A
// source column that the new table lacks fails the batch.
constexpr std::string_view bookkeeping_batch =
    "INSERT INTO techlog_index_progress BY NAME SELECT * FROM qel_src.techlog_index_progress;\n"
    "             INSERT INTO techlog_thinned_hours BY NAME SELECT * FROM qel_src.techlog_thinned_hours;\n"
    "             INSERT INTO techlog_index_floor BY NAME SELECT * FROM qel_src.techlog_index_floor;\n"
    "             INSERT INTO techlog_index_source BY NAME SELECT * FROM qel_src.techlog_index_source;";

// An absent file counts as removed, so cleanup can be repeated after a partial run.
std::expected<void, std::error_code> remove_file_if_present(const std::filesystem::path& path) {
  auto removed = qel_platform::files::remove_file(path);
  if (!removed && removed.error() != std::errc::no_such_file_or_directory) return std::unexpected(removed.error());
  return {};
}

// Symlinks are rejected before the directory test, because that test follows links and would
// accept one pointing to a directory. A modification time in the future, or one that cannot be
// read, means the entry is kept. An age of exactly one hour already qualifies.
bool orphaned(const std::filesystem::directory_entry& entry, std::string_view prefix,
              std::chrono::system_clock::time_point now) {
  const auto name = entry.path().filename().string();
  if (!qel_base::unicode::is_valid_utf8(name) || !name.starts_with(prefix)) return false;
  std::error_code ec;
  if (entry.is_symlink(ec) || !entry.is_directory(ec) || ec) return false;
  auto written = qel_platform::files::modified_time(entry.path());
  return written && *written <= now && now - *written >= orphan_age;
}

std::string transfer_failure(const std::filesystem::path& copy_path, const index_error::IndexError& error) {
  return fmt::format("перенос в {}: {}", copy_path.string(), error.to_string());
}

std::string attach_statement(const std::filesystem::path& index_path) {
  // ATTACH takes no parameters: the path goes in as a quoted literal.
  std::string quoted;
  // Doubling each quote keeps it inside the literal: /data/a'b.db is written as '/data/a''b.db'.
  // READ_ONLY keeps statements on this connection from changing the source index.
  for (char c : index_path.string()) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "ATTACH '" + quoted + "' AS qel_src (READ_ONLY)";
}

// Serves only the pacing in compact(), so an unreadable size becomes 0 instead of failing the
// copy.
std::uint64_t file_length_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  return ec ? 0 : length;
}

// Only buckets that hold events come back, so quiet periods cost neither a transaction nor a
// pause. The order makes the copy fill up from oldest to newest.
std::expected<std::vector<duckdb::Timestamp>, duckdb::DbError> chunk_starts(duckdb::Connection& connection) {
  auto result = connection.query(
      "SELECT DISTINCT time_bucket(INTERVAL 10 MINUTE, datetime) AS chunk FROM qel_src.techlog_events ORDER BY chunk");
  if (!result) return std::unexpected(result.error());
  std::vector<duckdb::Timestamp> chunks;
  for (std::uint64_t row = 0; row < result->row_count(); ++row) {
    auto chunk = result->timestamp(0, row);
    // An event without a datetime yields a NULL bucket. The range filter in copy_chunk() could
    // never match such a row, so the copy fails here rather than losing it.
    if (!chunk) return std::unexpected(duckdb::DbError{"a chunk start is NULL"});
    chunks.push_back(*chunk);
  }
  return chunks;
}

// Copies the half-open range from start to start plus ten minutes. An event at exactly 12:10:00
// belongs to the 12:10 chunk and not to the 12:00 one, so no event is copied twice.
std::expected<void, duckdb::DbError> copy_chunk(duckdb::Connection& connection, duckdb::Timestamp start) {
  auto done = duckdb::in_transaction(connection, [&]() -> std::expected<void, duckdb::DbError> {
    auto statement = connection.prepare(
        "INSERT INTO techlog_events BY NAME SELECT * FROM qel_src.techlog_events WHERE datetime >= ? AND datetime < ?");
    if (!statement) return std::unexpected(statement.error());
    const auto end = duckdb::Timestamp{start.micros + std::chrono::microseconds(chunk_length).count()};
    if (auto r = statement->bind(1, start); !r) return r;
    if (auto r = statement->bind(2, end); !r) return r;
    auto result = statement->execute();
    if (!result) return std::unexpected(result.error());
    return {};
  });
  if (!done) return done;
  // Runs after the commit and moves the chunk from the write-ahead log into the database file,
  // which lets compact() measure the chunk by the file's growth.
  if (auto r = connection.query("CHECKPOINT"); !r) return std::unexpected(r.error());
  return {};
}

// Adds the write time at the cap to the pauses: 1,000,000,000 used bytes at 50,000,000 per second
// take 20 s, and 100 chunks with 500 ms pauses add 50 s, giving 70 s. A cap of 0 means unlimited
// and adds no write time. Limiting the chunk count to 32 bits keeps the pause product from
// overflowing at ordinary pause lengths.
std::chrono::seconds estimate(const CopyContext& copy, std::uint64_t chunks) {
  const auto counted = std::min<std::uint64_t>(chunks, std::numeric_limits<std::uint32_t>::max());
  const std::uint64_t write_s = copy.write_cap == 0 ? 0 : copy.used_bytes / copy.write_cap;
  const auto pause_ms = static_cast<std::uint64_t>(copy.chunk_pause.count()) * counted;
  return std::chrono::seconds{static_cast<std::int64_t>(write_s + pause_ms / 1000)};
}

// Sleeps in steps of at most a second, giving way to the pause check.
std::optional<std::chrono::milliseconds> paced_sleep(const IndexContext& context, const CopyContext& copy,
                                                     std::chrono::milliseconds pause) {
  std::chrono::milliseconds slept{0};
  while (slept < pause) {
    // Checked before each step: a 2300 ms pause sleeps 1000, 1000 and 300 ms with three checks, so
    // a stop is noticed within about a second. An empty result means stopped, as opposed to a
    // finished sleep of zero.
    if (copy.pause_check() == Pause::stop) return std::nullopt;
    const auto step = std::min(std::chrono::milliseconds{1000}, pause - slept);
    context.sleep(step);
    slept += step;
  }
  return slept;
}

std::expected<std::uint64_t, duckdb::DbError> count_events(duckdb::Connection& connection, std::string_view sql) {
  auto result = connection.query(sql);
  if (!result) return std::unexpected(result.error());
  return result->uint64(0, 0).value_or(0);
}

}  // namespace

std::string grouped(std::uint64_t value) {
  auto digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever the digits left are a multiple of three: in 12345 that is before
    // index 2, giving "12 345". Skipping index 0 keeps 123 from starting with a space.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::expected<void, std::string> clean_compaction_leftovers(const std::filesystem::path& index_path) {
  const auto copy = side_file_path(index_path, ".compact");
  auto failure = [&](const std::error_code& ec) {
    return std::unexpected(fmt::format("брошенная копия {}: {}", copy.string(), ec.message()));
  };
  // The log goes before the header check below, so it is deleted even when the copy itself is then
  // refused.
  if (auto r = remove_file_if_present(side_file_path(index_path, ".compact.wal")); !r) return failure(r.error());
  // Only a database file DuckDB started (or an empty one) is ours to delete.
  std::error_code size_ec;
  const auto copy_length = std::filesystem::file_size(copy, size_ec);
  // A missing copy sets size_ec and skips this test, and the removal below then accepts its
  // absence.
  if (!size_ec && copy_length != 0 && !side_files::has_duckdb_header(copy)) {
    return std::unexpected(fmt::format("брошенная копия {}: не файл DuckDB, оставлен на месте", copy.string()));
  }
  if (auto r = remove_file_if_present(copy); !r) return failure(r.error());
  std::error_code ec;
  // remove_all reports no error for a path that does not exist, so a missing spill tree needs no
  // case of its own.
  std::filesystem::remove_all(side_file_path(index_path, ".compact.tmp"), ec);
  if (ec) return failure(ec);
  return {};
}

std::vector<std::filesystem::path> remove_orphan_temp_dirs(const IndexContext& context,
                                                           const std::filesystem::path& index_path) {
  const auto now = context.clock->now();
  // The full file name in the prefix keeps the directories of other indexes in the same folder out
  // of reach.
  const auto prefix = index_path.filename().string() + ".tmp.";
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator entries(side_files::index_dir(index_path), ec);
  if (ec) return removed;
  for (const auto& entry : entries) {
    if (!orphaned(entry, prefix, now)) continue;
    std::error_code remove_ec;
    std::filesystem::remove_all(entry.path(), remove_ec);
    // One stubborn directory is logged and passed over, so the rest still get removed.
    if (remove_ec) {
      context.line(fmt::format("WARN orphan temp directory {} not removed: {}; next round will retry",
                               entry.path().string(), remove_ec.message()));
      continue;
    }
    removed.push_back(entry.path());
  }
  return removed;
}

CopyOutcome compact(const IndexContext& context, const std::filesystem::path& index_path,
                    const std::filesystem::path& copy_path, const CopyContext& copy) {
  auto failed_db = [&](const duckdb::DbError& error) {
    return CopyFailed{transfer_failure(copy_path, index_error::write_error(error.message))};
  };
  // The connection is local to this function, so it is gone before the caller deletes the copy or
  // moves it over the index.
  auto connection = schema::ensure_schema(context, copy_path, schema::copy_lock_policy);
  if (!connection) return CopyFailed{transfer_failure(copy_path, connection.error())};
  if (auto r = schema::ensure_progress_table(*connection); !r) return CopyFailed{transfer_failure(copy_path, r.error())};

  // Keeps a writer of this process off the index while the copy reads it.
  auto reading = context.open_files->acquire(index_path, duckdb::OpenMode::Read);
  if (!reading) return failed_db(reading.error());
  connection->hold(std::move(*reading));
  if (auto r = connection->query(attach_statement(index_path)); !r) return failed_db(r.error());

  auto chunks = chunk_starts(*connection);
  if (!chunks) return CopyFailed{transfer_failure(copy_path, index_error::query_error(chunks.error().message))};
  const auto all = static_cast<std::uint64_t>(chunks->size());
  const auto needed = estimate(copy, all);
  // No callback, or a callback without a value, means no time limit. The check comes before the
  // first chunk, so a copy that cannot finish moves no events.
  if (auto left = copy.remaining ? copy.remaining() : std::nullopt; left && *left < needed) {
    return CopyNoTime{needed, *left};
  }

  CopyDone done;
  auto previous_length = file_length_or_zero(copy_path);
  for (std::uint64_t i = 0; i < all; ++i) {
    if (copy.pause_check() == Pause::stop) return CopyStopped{i, all};
    const auto started = context.clock->steady_now();
    if (auto r = copy_chunk(*connection, (*chunks)[i]); !r) return failed_db(r.error());
    ++done.chunks;
    // Nothing follows the last chunk, so it takes no pause.
    if (i + 1 == all) break;
    const auto length = file_length_or_zero(copy_path);
    const auto written = length > previous_length ? length - previous_length : 0;
    previous_length = length;
    const double write_s = copy.write_cap == 0 ? 0.0 : static_cast<double>(written) / static_cast<double>(copy.write_cap);
    const auto took = std::chrono::duration<double>(context.clock->steady_now() - started).count();
    // Waits out whatever the cap still demands, but at least chunk_pause. With 100 MiB written at
    // 50 MiB/s the chunk should last 2 s; if it took 0.5 s the pause is 1500 ms. A chunk slower
    // than the cap gives a negative value, and chunk_pause applies.
    const auto pause = std::max(copy.chunk_pause,
                                std::chrono::milliseconds{static_cast<std::int64_t>((write_s - took) * 1000.0)});
    auto slept = paced_sleep(context, copy, pause);
    // Chunk i is already committed here, hence i + 1, while a stop before copying it reports i.
    if (!slept) return CopyStopped{i + 1, all};
    done.paused += *slept;
  }

  // One transaction for the four tables, so the copy never holds only some of them.
  auto bookkeeping = duckdb::in_transaction(*connection, [&]() -> std::expected<void, duckdb::DbError> {
    if (auto r = connection->query(bookkeeping_batch); !r) return std::unexpected(r.error());
    return {};
  });
  if (!bookkeeping) return failed_db(bookkeeping.error());

  auto copied = count_events(*connection, "SELECT COUNT(*) FROM techlog_events");
  // The second count runs only if the first succeeded; otherwise it repeats the first error.
  auto original = copied ? count_events(*connection, "SELECT COUNT(*) FROM qel_src.techlog_events") : copied;
  if (!copied || !original) {
    const auto& error = !copied ? copied.error() : original.error();
    return CopyFailed{fmt::format("счёт событий копии: {}", error.message)};
  }
  // Last guard before the caller replaces the index: lost or doubled events both show up as a
  // difference in the counts.
  if (*copied != *original) {
    return CopyFailed{fmt::format("в копии {} событий, в старом файле {}: подмена отменена", grouped(*copied),
                                  grouped(*original))};
  }
  // The final checkpoint brings the bookkeeping rows into the database file. The caller moves that
  // file alone, so rows still in its log would be left behind.
  if (auto r = connection->query("DETACH qel_src; CHECKPOINT;"); !r) return failed_db(r.error());
  return done;
}

}  // namespace qel_techlog_server::indexer::compact_copy
