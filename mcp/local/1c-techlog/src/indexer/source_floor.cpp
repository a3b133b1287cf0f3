/*
 * Brings the index's floor hour, source directory and reading marks in line with a new scan before
 * a round reads anything. check_source_and_floor opens the connection, tidies up beside the index
 * and runs bring_in_line, which takes in a waiting floor file first and compares the directory
 * after it. Directories are compared as dir_key text, the same text that set_source stores. Errors
 * from the index end the work, while failed cleanups are only logged.
 */
#include "indexer/source_floor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "format/file_key.hpp"
#include "format/timestamp.hpp"
#include "indexer/compact_copy.hpp"
#include "indexer/damaged.hpp"
#include "indexer/side_files.hpp"
#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_platform/files.hpp"

namespace qel_techlog_server::indexer::source_floor {
namespace {

using format::stream::FileKey;
using long_op::manager::JobError;

// Puts a replacement character in place of each malformed sequence, since DuckDB text must be
// valid UTF-8 and a path may not be. Paths that differ only in malformed bytes can give the same
// text.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = qel_base::unicode::decode_at(text, at);
    if (decoded.valid) out.append(text.substr(at, decoded.length));
    else qel_base::unicode::append_utf8(out, qel_base::unicode::kReplacement);
    at += decoded.length;
  }
  return out;
}

std::expected<void, IndexError> write_in_transaction(Connection& connection,
                                                     const std::function<std::expected<void, duckdb::DbError>()>& body) {
  auto done = duckdb::in_transaction(connection, body);
  if (!done) return std::unexpected(index_error::write_error(done.error().message));
  return {};
}

std::expected<void, duckdb::DbError> run_with_hour(Connection& connection, std::string_view sql,
                                                   LocalDateTime hour) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto r = statement->bind(1, local_time::to_db(hour)); !r) return r;
  auto result = statement->execute();
  if (!result) return std::unexpected(result.error());
  return {};
}

// "%Y-%m-%dT%H:%M:%S" exactly, as the desktop program writes it.
std::expected<LocalDateTime, std::string> parse_floor_text(std::string_view text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  const std::string copy(text);
  // The trailing %c catches extra text: "2024-05-01T10:00:00Z" converts 7 fields, not 6. The
  // length test is needed too, because %2u accepts a single digit, so "2024-5-1T10:00:00" converts
  // 6 fields with only 17 characters.
  const int got = std::sscanf(copy.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour, &minute,
                              &second, &tail);
  if (got != 6 || copy.size() != 19) return std::unexpected(fmt::format("expected YYYY-MM-DDTHH:MM:SS, got \"{}\"", copy));
  // The month is tested before the day, so days_in_month gets only 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > qel_base::time::days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::unexpected(fmt::format("no such date-time \"{}\"", copy));
  }
  const auto days = qel_base::time::days_from_civil({year, month, day});
  return LocalDateTime{std::chrono::seconds{days * 86400 + hour * 3600 + minute * 60 + second}};
}

// An absent file is no error and gives nullopt, while an empty one gives empty text, so the caller
// can tell no request from a malformed one.
std::expected<std::optional<std::string>, std::error_code> read_text_if_present(const std::filesystem::path& path) {
  auto file = qel_platform::files::ReadOnlyFile::open(path);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(file.error());
  }
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    text.append(buffer.data(), *got);
  }
  return text;
}

// A file that stays behind does not fail the round: it is applied again next time, and raise_floor
// with the same hour changes nothing.
void remove_floor_file(const IndexContext& context, const std::filesystem::path& floor_path) {
  auto removed = qel_platform::files::remove_file(floor_path);
  if (!removed && removed.error() != std::errc::no_such_file_or_directory) {
    context.line(fmt::format("WARN clear floor {} not removed: {}", floor_path.string(), removed.error().message()));
  }
}

// Turns the floor file next to the index into the stored floor. An unreadable file ends with an
// error and stays in place; a malformed one is logged and removed, leaving the floor as it was.
std::expected<void, IndexError> apply_clear_floor(const IndexContext& context, Connection& connection,
                                                  const std::filesystem::path& index_path) {
  const auto floor_path = side_files::side_file_path(index_path, ".floor");
  auto text = read_text_if_present(floor_path);
  if (!text) return std::unexpected(IndexError{IndexError::Kind::FloorRead, floor_path, text.error().message()});
  if (!*text) return {};
  auto floor = parse_floor_text(qel_base::unicode::trim(**text));
  if (floor) {
    if (auto raised = raise_floor(connection, *floor); !raised) return raised;
    context.line(fmt::format("index cleared; tech log hours before {} are not indexed", local_time::text(*floor)));
  } else {
    context.line(fmt::format("WARN clear floor {} is malformed ({}); removed", floor_path.string(), floor.error()));
  }
  // Comes after raise_floor has succeeded: if the process ends in between, the file is still there
  // and the request is not lost.
  remove_floor_file(context, floor_path);
  return {};
}

// MAX over an empty table still returns one row, holding NULL, so a source not yet recorded shows
// in the cell, not in the row count.
std::expected<std::optional<std::string>, IndexError> recorded_source(Connection& connection) {
  auto result = connection.query("SELECT MAX(dir) FROM techlog_index_source");
  if (!result) return std::unexpected(index_error::query_error(result.error().message));
  if (result->row_count() == 0) return std::nullopt;
  return result->text(0, 0);
}

// Marks know a file only by process directory and log name, so a file of the new directory could
// pass for an old one and be read from the old offset. With marks for A and B and a scan of B and
// C, the events of B are dropped and B is read again, A loses its mark but keeps its events, and C
// is new.
std::expected<void, IndexError> handle_changed_source(const IndexContext& context, Connection& connection,
                                                      const std::string& old_key, const std::filesystem::path& dir,
                                                      const std::set<std::pair<std::string, std::string>>& keys) {
  auto present = schema::list_progress(connection, [&](const FileKey& key) {
    return keys.contains({key.process_dir, key.log_file});
  });
  if (!present) return std::unexpected(present.error());
  for (const auto& key : *present) {
    if (auto dropped = schema::drop_file_data(connection, key.process_dir, key.log_file); !dropped) return dropped;
  }
  auto forgotten = schema::forget_progress(connection, [](const FileKey&) { return true; });
  if (!forgotten) return std::unexpected(forgotten.error());
  context.line(fmt::format(
      "tech log directory changed from {} to {}; {} files are read again, events of {} files of the old directory "
      "are kept",
      old_key, dir_key(dir), present->size(), *forgotten));
  // Recorded last: if an earlier step fails, the old key is still stored and the next round
  // handles the change again.
  return set_source(connection, dir);
}

// The lambda returns true for a mark to drop: its file is missing from the scan and its hour has
// ended by the bound. The file of hour 10:00 qualifies with a bound of 11:00 but not with 10:30. A
// name without a readable hour keeps its mark.
std::expected<void, IndexError> forget_deleted_files(const IndexContext& context, Connection& connection,
                                                     const std::set<std::pair<std::string, std::string>>& keys,
                                                     LocalDateTime bound) {
  auto forgotten = schema::forget_progress(connection, [&](const FileKey& key) {
    if (keys.contains({key.process_dir, key.log_file})) return false;
    auto hour = format::timestamp::parse_file_hour(key.log_file);
    return hour && *hour + local_time::one_hour <= bound;
  });
  if (!forgotten) return std::unexpected(forgotten.error());
  if (*forgotten != 0) {
    context.line(fmt::format("{} marks of tech log files removed by 1C below {} are dropped", *forgotten,
                             local_time::text(bound)));
  }
  return {};
}

// The progress table must exist before marks are listed or forgotten. An index with no recorded
// source only gets one; a changed source skips pruning, as it forgets the old marks anyway.
std::expected<void, IndexError> bring_in_line(const IndexContext& context, Connection& connection,
                                              const std::filesystem::path& index_path,
                                              const format::stream::TechlogScan& scan,
                                              std::optional<LocalDateTime> prune_before) {
  if (auto r = schema::ensure_progress_table(connection); !r) return r;
  if (auto r = apply_clear_floor(context, connection, index_path); !r) return r;
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& file : scan.files) {
    auto key = format::stream::file_key(file);
    keys.emplace(std::move(key.process_dir), std::move(key.log_file));
  }
  auto recorded = recorded_source(connection);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return set_source(connection, scan.root);
  if (**recorded != dir_key(scan.root)) return handle_changed_source(context, connection, **recorded, scan.root, keys);
  if (prune_before) return forget_deleted_files(context, connection, keys, *prune_before);
  return {};
}

}  // namespace

// Gives different spellings of a directory one text, so that a new spelling does not count as a
// new source: "\\?\C:\Logs\.\Old\..\TJ/" becomes "c:\logs\tj". It works on the text alone, so
// links are not resolved.
std::string dir_key(const std::filesystem::path& path) {
  auto text = lossy_utf8(path.string());
  std::replace(text.begin(), text.end(), '/', '\\');
  // The UNC form is tested first, as it starts with the shorter prefix too: "\\?\UNC\srv\logs"
  // becomes "\\srv\logs".
  if (text.starts_with("\\\\?\\UNC\\")) text = "\\\\" + text.substr(8);
  else if (text.starts_with("\\\\?\\")) text = text.substr(4);
  // Kept apart because the split below drops empty parts, and with them the leading backslashes.
  const std::string prefix = text.starts_with("\\\\") ? "\\\\" : text.starts_with("\\") ? "\\" : "";
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, '\\');) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  return qel_base::unicode::to_lower(prefix + joined);
}

std::expected<std::optional<LocalDateTime>, IndexError> floor_hour(Connection& connection) {
  auto result = connection.query("SELECT MAX(hour) FROM techlog_index_floor");
  if (!result) return std::unexpected(index_error::query_error(result.error().message));
  if (result->row_count() == 0) return std::nullopt;
  auto hour = result->timestamp(0, 0);
  if (!hour) return std::nullopt;
  return local_time::from_db(*hour);
}

// Only moves the floor up. With 10:00 stored, 12:00 deletes that row and inserts its own; 08:00
// deletes nothing, finds a row present and leaves 10:00. The transaction keeps a failed insert
// from leaving no floor at all.
std::expected<void, IndexError> raise_floor(Connection& connection, LocalDateTime hour) {
  return write_in_transaction(connection, [&]() -> std::expected<void, duckdb::DbError> {
    if (auto r = run_with_hour(connection, "DELETE FROM techlog_index_floor WHERE hour < ?", hour); !r) return r;
    return run_with_hour(connection,
                         "INSERT INTO techlog_index_floor SELECT ? WHERE NOT EXISTS (SELECT 1 FROM techlog_index_floor)",
                         hour);
  });
}

// Delete and insert share a transaction: were the row lost between them, the next round would see
// no recorded source and skip the handling of a changed one.
std::expected<void, IndexError> set_source(Connection& connection, const std::filesystem::path& dir) {
  const auto key = dir_key(dir);
  return write_in_transaction(connection, [&]() -> std::expected<void, duckdb::DbError> {
    if (auto r = connection.query("DELETE FROM techlog_index_source"); !r) return std::unexpected(r.error());
    auto statement = connection.prepare("INSERT INTO techlog_index_source VALUES (?)");
    if (!statement) return std::unexpected(statement.error());
    if (auto r = statement->bind(1, key); !r) return r;
    auto result = statement->execute();
    if (!result) return std::unexpected(result.error());
    return {};
  });
}

std::expected<Connection, JobError> check_source_and_floor(const IndexContext& context,
                                                           const std::filesystem::path& index_path,
                                                           const format::stream::TechlogScan& scan,
                                                           std::optional<LocalDateTime> prune_before,
                                                           const schema::LockRetryPolicy& policy) {
  auto connection = damaged::index_busy(context, index_path, policy);
  if (!connection) return std::unexpected(connection.error());
  if (auto cleaned = compact_copy::clean_compaction_leftovers(index_path); !cleaned) {
    context.line(fmt::format("WARN {}; next round will retry", cleaned.error()));
  }
  const auto orphans = compact_copy::remove_orphan_temp_dirs(context, index_path);
  if (!orphans.empty()) {
    context.line(
        fmt::format("{} orphan reader temp directories removed next to {}", orphans.size(), index_path.string()));
  }
  if (auto done = bring_in_line(context, *connection, index_path, scan, prune_before); !done) {
    return std::unexpected(damaged::open_failure(index_path, done.error()));
  }
  return std::move(*connection);
}

}  // namespace qel_techlog_server::indexer::source_floor
