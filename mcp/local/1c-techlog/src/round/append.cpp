// Appending the new bytes of each log file, portion by portion.
#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "format/file_key.hpp"
#include "round/file_start.hpp"
#include "round/round_state.hpp"

namespace qel_techlog_server::round {
namespace {

namespace fs = std::filesystem;
namespace stream = format::stream;

// How a file ended without an error of its own: done also covers a file with nothing new, while
// stopped and cancelled end the whole append.
enum class FileEnd { done, stopped, cancelled };
using FileOutcome = std::expected<FileEnd, FileError>;

// A file's failure travels as a value inside append_file's result, whose own error means the index
// could not be written. The first skips one file, the second ends the append.
FileOutcome failed_file(FileError error) { return FileOutcome(std::unexpect, std::move(error)); }

// Used for failed writes, commits and the reading of the marks alike; the file names where the
// append stood.
JobError write_failure(const RoundState& state, const fs::path& file, std::string_view error) {
  return JobError{"QEL_E_INDEX_OPEN", fmt::format("Не записался DuckDB-индекс {} на файле {}: {}",
                                                  state.index_path.string(), file.string(), error)};
}

// Where reading starts; a stale or replaced file is forgotten first, in a
// transaction of its own.
std::expected<std::expected<Reading, FileError>, JobError> start_reading(RoundState& state, const fs::path& file) {
  using Started = std::expected<Reading, FileError>;
  const auto key = stream::file_key(file);
  std::error_code ec;
  const auto length = fs::file_size(file, ec);
  // An unreadable size fails this file alone, so it goes into the inner result.
  if (ec) return Started(std::unexpect, fs_error(file, ec.message()));
  auto start = find_start(state, file, key, length);
  if (!start) return Started(std::unexpect, std::move(start.error()));
  // The null reader is the sign for nothing to read; append_file tests it before use.
  if (start->nothing_new) return Reading{length, nullptr};
  if (start->forget) {
    // The batch may still hold rows of earlier files. Committing them first keeps them out of the
    // drop's transaction, so a failed drop can't take them along.
    if (auto committed = state.batch.commit(); !committed) {
      return std::unexpected(write_failure(state, file, committed.error().message));
    }
    if (auto dropped = indexer::schema::drop_file_data(state.connection, key.process_dir, key.log_file); !dropped) {
      return std::unexpected(write_failure(state, file, dropped.error().to_string()));
    }
  }
  auto reader = open_reader(state, file, key, start->offset);
  if (!reader) return Started(std::unexpect, std::move(reader.error()));
  return Reading{start->offset, std::move(*reader)};
}

// Into the batch, split where a commit falls due so that each commit fills
// whole row groups.
std::expected<void, indexer::duckdb::DbError> write_portion(RoundState& state, const RowPortion& portion,
                                                            std::uint64_t from) {
  // Cuts the portion at the batch's room: with room for 30 rows and 100 given, the first 30 fill
  // the batch and the other 70 go on after the commit. The room must be above zero on each turn,
  // or the loop would not advance.
  std::span<const EventRow> rows(portion.rows);
  while (!rows.empty()) {
    const auto taken = std::min(rows.size(), state.batch.room());
    if (auto added = state.batch.add(portion, rows.first(taken)); !added) return added;
    if (state.batch.due()) {
      if (auto committed = state.batch.commit(); !committed) return committed;
    }
    rows = rows.subspan(taken);
  }
  // Accounted once per portion, after all its rows are in the batch. The bytes are the distance
  // read in the file: from 1000 to 5000 counts 4000.
  return account_appended(state, portion.rows.size(), portion.end_offset() - from);
}

// `ahead`: the file's reading when it was begun early. `read_next` is
// called as soon as this file's reader runs, so the next file is parsed
// beside this one: a single parsing thread kept DuckDB's two waiting.
std::expected<FileOutcome, JobError> append_file(RoundState& state, const fs::path& file,
                                                 std::optional<Reading> ahead, const std::function<void()>& read_next) {
  // No early reading exists for the first file, nor after a file that had nothing new, so the
  // reading starts here.
  if (!ahead) {
    auto started = start_reading(state, file);
    if (!started) return std::unexpected(std::move(started.error()));
    if (!*started) return failed_file(std::move(started->error()));
    ahead = std::move(**started);
  }
  // Binds by reference, so the offset moved on below is the reading's own.
  auto& [offset, reader] = *ahead;
  if (!reader) return FileEnd::done;  // nothing new
  // Not reached for a file with nothing new, so the file after it is not begun early.
  read_next();
  while (true) {
    const auto& portion = reader->next();
    // A portion without rows leaves the offset alone, so its bytes are counted with the next
    // portion that has rows.
    if (!portion.rows.rows.empty()) {
      if (auto written = write_portion(state, portion.rows, offset); !written) {
        return std::unexpected(write_failure(state, file, written.error().message));
      }
      offset = portion.rows.end_offset();
    }
    // Looked at after the write, so the rows parsed before the failure are kept.
    if (portion.failure) return failed_file(FileError{portion.failure->to_string()});
    // Comes before the token and the halt: a file read to its end counts as done even when a stop
    // has just fallen due, and before_file then acts on that stop ahead of the next file.
    if (portion.last) return FileEnd::done;
    if (state.token.is_set()) return FileEnd::cancelled;
    if (state.halted()) return FileEnd::stopped;
  }
}

// Gives a reason to stop before the file at index, or nothing to go on. The order sets which
// reason is reported when several hold: a cancel, then a recorded stop, then load, then disk
// space.
std::optional<AppendOutcome> before_file(RoundState& state, std::size_t index) {
  if (state.token.is_set()) return AppendCancelled{};
  if (state.stop_reason) return AppendStopped{*state.stop_reason, index};
  if (state.guard.stopped) return AppendStopped{AppendStop::load, index};
  if (!state.min_free_bytes) return std::nullopt;
  auto space = indexer::damaged::check_free_space(state.deps.index, state.index_path, state.free_space);
  // Space that can't be measured does not stop the appending, and free space equal to the minimum
  // is enough.
  if (!space || space->free_bytes >= *state.min_free_bytes) return std::nullopt;
  state.skipped_low_disk = true;
  state.line(fmt::format(
      "WARN the volume of {} has {} bytes free of {} (minimum {}); appending skipped this round, pruning goes on",
      state.index_path.string(), space->free_bytes, space->total_bytes, *state.min_free_bytes));
  return AppendStopped{AppendStop::low_disk, index};
}

void skip_file(RoundState& state, const fs::path& file, const FileError& error) {
  std::error_code ec;
  // The size itself is not wanted; the call just shows whether the file can still be reached.
  static_cast<void>(fs::file_size(file, ec));
  if (ec) return;  // the file vanished during the round
  const auto text = fmt::format("Не удалось проиндексировать {}: {}", file.string(), error.text);
  state.line("file skipped: " + text);
  state.job.note_skipped(JobError{"QEL_E_PARSE", text});
}

// Until the first failure, which leaves the batch rolled back.
std::expected<AppendOutcome, JobError> append_each(RoundState& state, const std::vector<fs::path>& files,
                                                   std::size_t& i) {
  // Holds at most one reading, that of the file after the current one.
  std::optional<Reading> ahead;
  for (i = 0; i < files.size(); ++i) {
    if (auto stop = before_file(state, i)) return *stop;
    // Exchanged, not just moved: a moved-from optional still holds a value. After a file with
    // nothing new, which never calls back, the next file would get that emptied reading with its
    // null reader and be taken for done.
    auto current = std::exchange(ahead, std::nullopt);
    auto outcome = append_file(state, files[i], std::move(current), [&, next = i + 1] {
      if (next < files.size()) ahead = read_ahead(state, files[next]);
    });
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome && **outcome == FileEnd::cancelled) return AppendCancelled{};
    if (*outcome && **outcome == FileEnd::stopped) {
      // A halt without a recorded reason is put down to load.
      return AppendStopped{state.stop_reason.value_or(AppendStop::load), i};
    }
    // A file that failed counts as processed too, so the progress can still reach the total.
    ++state.processed_files;
    state.job.report_progress(state.processed_files, state.total_events);
    if (!*outcome) skip_file(state, files[i], outcome->error());
  }
  return AppendAllDone{};
}

// DuckDB's smaller memory limit while appending, the writer's again after.
class AppendingMemory {
 public:
  // Sets the smaller limit for the object's lifetime; the destructor sets the writer's limit on
  // every way out of append_files.
  explicit AppendingMemory(RoundState& state) : state_(state) { set(indexer::schema::appending_memory); }
  // Not copyable, since a copy's destructor would raise the limit while appending still runs.
  AppendingMemory(const AppendingMemory&) = delete;
  AppendingMemory& operator=(const AppendingMemory&) = delete;
  ~AppendingMemory() { set(indexer::schema::writer_memory); }

 private:
  void set(std::string_view limit) {
    // A limit that can't be set is reported, and appending goes on.
    if (auto done = indexer::schema::set_memory_limit(state_.connection, limit); !done) {
      state_.line(fmt::format("WARN DuckDB memory limit {} not set: {}", limit, done.error().message));
    }
  }
  RoundState& state_;
};

}  // namespace

std::expected<AppendOutcome, JobError> append_files(RoundState& state, const std::vector<fs::path>& files) {
  // Declared first so that it is destroyed last: the final commit or rollback still runs under the
  // smaller limit.
  const AppendingMemory memory(state);
  if (files.empty()) return AppendAllDone{};
  auto marks = indexer::schema::read_marks(state.connection);
  // front() needs at least one file, which the return above for an empty list ensures.
  if (!marks) return std::unexpected(write_failure(state, files.front(), marks.error().to_string()));
  state.marks = std::move(*marks);
  std::size_t last = 0;
  auto outcome = append_each(state, files, last);
  if (!outcome) {
    // Drops just the uncommitted rows; batches committed earlier in the round stay.
    state.batch.rollback();
    return outcome;
  }
  // A stop or a cancel keeps what was read whole.
  if (auto committed = state.batch.commit(); !committed) {
    // After a full pass last equals the number of files, one past the end: with 5 files it is 5,
    // and the message names files[4].
    return std::unexpected(write_failure(state, files[std::min(last, files.size() - 1)], committed.error().message));
  }
  return outcome;
}

}  // namespace qel_techlog_server::round
