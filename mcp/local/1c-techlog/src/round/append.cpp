// Appending the new bytes of each log file, portion by portion.
#include <fstream>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "format/file_key.hpp"
#include "format/record_stream.hpp"
#include "indexer/duckdb/appender.hpp"
#include "indexer/local_time.hpp"
#include "qel_base/json.hpp"
#include "round/round_state.hpp"

namespace qel_techlog_server::round {
namespace {

namespace fs = std::filesystem;
namespace stream = format::stream;
using indexer::duckdb::Connection;
using indexer::duckdb::DbError;

enum class FileEnd { done, stopped, cancelled };
// The {error} of "Не удалось проиндексировать {file}: {error}".
struct FileError {
  std::string text;
};
using FileOutcome = std::expected<FileEnd, FileError>;

FileOutcome failed_file(FileError error) { return FileOutcome(std::unexpect, std::move(error)); }

FileError fs_error(const fs::path& file, std::string_view error) {
  return FileError{fmt::format("не прочитан файл {}: {}", file.string(), error)};
}

JobError write_failure(const RoundState& state, const fs::path& file, std::string_view error) {
  return JobError{"QEL_E_INDEX_OPEN", fmt::format("Не записался DuckDB-индекс {} на файле {}: {}",
                                                  state.index_path.string(), file.string(), error)};
}

// Runs the steps until the first failure.
template <typename... Steps>
std::expected<void, DbError> in_order(Steps&&... steps) {
  std::expected<void, DbError> result;
  (void)((result = steps()).has_value() && ...);
  return result;
}

// Into `out`, whose storage serves row after row.
std::string_view props_json(const format::parser::TechlogRecord& record, std::string& out) {
  out.assign("{");
  for (const auto [key, value] : record.props) {
    if (out.size() > 1) out.push_back(',');
    qel_base::json::append_string(out, key);
    out.push_back(':');
    qel_base::json::append_string(out, value);
  }
  out.push_back('}');
  return out;
}

std::string_view tokens_json(const format::parser::TechlogRecord& record, std::string& out) {
  out.assign("[");
  for (const auto& token : record.positional_tokens) {
    if (out.size() > 1) out.push_back(',');
    qel_base::json::append_string(out, token);
  }
  out.push_back(']');
  return out;
}

std::expected<void, DbError> append_rows(Connection& connection, std::span<const stream::StreamRecord> records,
                                         const stream::FileKey& key) {
  auto appender = indexer::duckdb::Appender::create(connection, "techlog_events");
  if (!appender) return std::unexpected(appender.error());
  std::string props;
  std::string tokens;
  for (const auto& [record, next_offset] : records) {
    auto row = in_order([&] { return appender->append(indexer::local_time::to_db(record.datetime)); },
                        [&] { return appender->append(record.duration_us); },
                        [&] { return appender->append(record.event_name.text()); },
                        [&] { return appender->append(record.level); },
                        [&] { return appender->append(key.process_dir); },
                        [&] { return appender->append(key.log_file); },
                        [&] { return appender->append(props_json(record, props)); },
                        [&] { return appender->append(tokens_json(record, tokens)); },
                        [&] { return appender->append_optional(record.props.find("SessionID")); },
                        [&] { return appender->append_optional(record.props.find("t:connectID")); },
                        [&] { return appender->end_row(); });
    if (!row) return row;
  }
  return appender->close();
}

std::expected<void, DbError> commit_portion(Connection& connection, std::span<const stream::StreamRecord> records,
                                            const stream::FileKey& key, std::uint64_t offset) {
  return indexer::duckdb::in_transaction(connection, [&]() -> std::expected<void, DbError> {
    if (auto rows = append_rows(connection, records, key); !rows) return rows;
    auto progress = connection.prepare(
        "INSERT OR REPLACE INTO techlog_index_progress (process_dir, log_file, indexed_bytes) VALUES (?, ?, ?)");
    if (!progress) return std::unexpected(progress.error());
    auto bound = in_order([&] { return progress->bind(1, key.process_dir); },
                          [&] { return progress->bind(2, key.log_file); }, [&] { return progress->bind(3, offset); });
    if (!bound) return bound;
    if (auto done = progress->execute(); !done) return std::unexpected(done.error());
    return {};
  });
}

// Whether the byte before `offset` ends a line, as it does after a record.
std::expected<bool, std::string> follows_line_break(const fs::path& file, std::uint64_t offset) {
  std::ifstream in(file, std::ios::binary);
  char byte = 0;
  if (!in || !in.seekg(static_cast<std::streamoff>(offset - 1)) || !in.get(byte)) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  return byte == '\n' || byte == '\r';
}

struct Start {
  std::uint64_t offset = 0;
  bool nothing_new = false;
};

using StartOutcome = std::expected<Start, FileError>;

// Where reading starts; a stale or replaced file is forgotten first.
std::expected<StartOutcome, JobError> start_of(RoundState& state, const fs::path& file,
                                                                  const stream::FileKey& key, std::uint64_t length) {
  auto mark = indexer::schema::read_offset(state.connection, key.process_dir, key.log_file, length);
  if (!mark) return std::unexpected(write_failure(state, file, mark.error().to_string()));
  bool forget = mark->stale;
  if (!forget && mark->offset == length) return Start{length, true};
  if (!forget && mark->offset > 0) {
    auto at_break = follows_line_break(file, mark->offset);
    if (!at_break) return StartOutcome(std::unexpect, fs_error(file, at_break.error()));
    forget = !*at_break;
  }
  if (!forget) return Start{mark->offset, false};
  if (auto dropped = indexer::schema::drop_file_data(state.connection, key.process_dir, key.log_file); !dropped) {
    return std::unexpected(write_failure(state, file, dropped.error().to_string()));
  }
  return Start{0, false};
}

std::expected<FileOutcome, JobError> append_file(RoundState& state, const fs::path& file) {
  const auto key = stream::file_key(file);
  std::error_code ec;
  const auto length = fs::file_size(file, ec);
  if (ec) return failed_file(fs_error(file, ec.message()));

  auto start = start_of(state, file, key, length);
  if (!start) return std::unexpected(std::move(start.error()));
  if (!*start) return failed_file(std::move(start->error()));
  if ((*start)->nothing_new) return FileEnd::done;

  auto hour = format::timestamp::parse_file_hour(file.filename().string());
  if (!hour) {
    return failed_file(
        FileError{stream::StreamError::invalid_filename(file.filename().string(), hour.error()).to_string()});
  }
  const auto now = indexer::local_time::local_now(*state.deps.index.clock, state.deps.index.utc_offset_at);
  auto records = stream::RecordStream::open(file, (*start)->offset, *hour, format::timestamp::file_closed(*hour, now),
                                            [&](std::size_t bytes) { pace_after_read(state, bytes); });
  if (!records) return failed_file(fs_error(file, records.error().text));

  // The slots trade storage with the stream, so it serves every portion.
  std::vector<stream::StreamRecord> portion(portion_records);
  std::uint64_t offset = (*start)->offset;
  while (true) {
    std::size_t taken = 0;
    std::optional<stream::StreamError> failure;
    while (taken < portion_records) {
      auto next = records->next_record();
      if (!next) {
        failure = std::move(next.error());
        break;
      }
      if (!*next) break;
      records->swap_record(portion[taken++]);
    }
    if (taken > 0) {
      const auto end = portion[taken - 1].next_offset;
      if (auto committed = commit_portion(state.connection, std::span(portion).first(taken), key, end); !committed) {
        return std::unexpected(write_failure(state, file, committed.error().message));
      }
      account_appended(state, taken, end - offset);
      offset = end;
    }
    if (failure) return failed_file(FileError{failure->to_string()});
    if (taken < portion_records) return FileEnd::done;
    if (state.token.is_set()) return FileEnd::cancelled;
    if (state.halted()) return FileEnd::stopped;
  }
}

std::optional<AppendOutcome> before_file(RoundState& state, std::size_t index) {
  if (state.token.is_set()) return AppendCancelled{};
  if (state.stop_reason) return AppendStopped{*state.stop_reason, index};
  if (state.guard.stopped) return AppendStopped{AppendStop::load, index};
  if (!state.min_free_bytes) return std::nullopt;
  auto space = indexer::damaged::check_free_space(state.deps.index, state.index_path, state.free_space);
  if (!space || space->free_bytes >= *state.min_free_bytes) return std::nullopt;
  state.skipped_low_disk = true;
  state.line(fmt::format(
      "WARN the volume of {} has {} bytes free of {} (minimum {}); appending skipped this round, pruning goes on",
      state.index_path.string(), space->free_bytes, space->total_bytes, *state.min_free_bytes));
  return AppendStopped{AppendStop::low_disk, index};
}

void skip_file(RoundState& state, const fs::path& file, const FileError& error) {
  std::error_code ec;
  static_cast<void>(fs::file_size(file, ec));
  if (ec) return;  // the file vanished during the round
  const auto text = fmt::format("Не удалось проиндексировать {}: {}", file.string(), error.text);
  state.line("file skipped: " + text);
  state.job.note_skipped(JobError{"QEL_E_PARSE", text});
}

}  // namespace

std::expected<AppendOutcome, JobError> append_files(RoundState& state, const std::vector<fs::path>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto stop = before_file(state, i)) return *stop;
    auto outcome = append_file(state, files[i]);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome && **outcome == FileEnd::cancelled) return AppendCancelled{};
    if (*outcome && **outcome == FileEnd::stopped) {
      return AppendStopped{state.stop_reason.value_or(AppendStop::load), i};
    }
    ++state.processed_files;
    state.job.report_progress(state.processed_files, state.total_events);
    if (!*outcome) skip_file(state, files[i], outcome->error());
  }
  return AppendAllDone{};
}

}  // namespace qel_techlog_server::round
