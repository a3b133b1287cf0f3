/*
 * Runs each batch as one DuckDB transaction fed by two threads. The first add begins it and starts
 * a thread whose INSERT pulls from the row stream; add then pushes rows into that stream and
 * remembers how far each file was read. Commit ends the stream, joins the thread, writes the marks
 * and commits, while rollback also joins before it drops everything. From the start of the insert
 * until end_insert has joined it, no other statement may use the connection.
 */
#include "round/batch.hpp"

#include <duckdb.h>

namespace qel_techlog_server::round {
namespace {

using indexer::duckdb::DbError;

// The view over the stream lives in the connection's temporary catalog
// and is made again for every commit.
constexpr std::string_view batch_rows_view = "techlog_batch_rows";

// Runs the steps until the first failure.
template <typename... Steps>
std::expected<void, DbError> in_order(Steps&&... steps) {
  // The && fold short-circuits: the first step without a value leaves its error here and the later
  // steps are not called.
  std::expected<void, DbError> result;
  (void)((result = steps()).has_value() && ...);
  return result;
}

}  // namespace

std::expected<void, DbError> Batch::begin() {
  if (auto begun = connection_.query("BEGIN TRANSACTION"); !begun) return std::unexpected(begun.error());
  // Set before the scan is registered, so that a failure below still makes rollback send ROLLBACK.
  open_ = true;
  const std::string view(batch_rows_view);
  auto* stream = reinterpret_cast<duckdb_arrow_stream>(rows_stream_.open());
  if (duckdb_arrow_scan(connection_.native(), view.c_str(), stream) != DuckDBSuccess) {
    return std::unexpected(DbError{"the rows of the transaction could not be handed to DuckDB"});
  }
  // The thread writes inserted_ without a lock; end_insert reads it only after the join.
  insert_ = std::thread([this, view] {
    auto done = connection_.query("INSERT INTO techlog_events SELECT * FROM " + view);
    inserted_ = done ? std::expected<void, DbError>() : std::unexpected(std::move(done.error()));
    rows_stream_.reader_done();
  });
  return {};
}

std::expected<void, DbError> Batch::end_insert() {
  // Not joinable means no insert was started or it was already joined, so rollback may call this
  // again after commit.
  if (!insert_.joinable()) return {};
  // Closed before the join: the INSERT finishes once its stream ends, and joining first would wait
  // for it forever.
  rows_stream_.close();
  insert_.join();
  return std::exchange(inserted_, {});
}

std::expected<void, DbError> Batch::add(const RowPortion& portion, std::span<const EventRow> rows) {
  if (rows.empty()) return {};
  if (!open_) {
    if (auto begun = begin(); !begun) {
      rollback();
      return begun;
    }
  }
  if (!rows_stream_.add(portion, rows)) {
    // A refused push means the insert ended early, so its own error is preferred and the general
    // text serves only when it reported none.
    auto ended = end_insert();
    rollback();
    return ended ? std::unexpected(DbError{"DuckDB stopped reading the rows"}) : ended;
  }
  rows_ += rows.size();
  bytes_ += RowPortion::text_bytes(rows);
  const auto mark = rows.back().next_offset;
  // Only the last mark is compared: portions ending at 500 and then 900 of one file leave a single
  // mark of 900. A file that comes back after another gets a second entry, which is written later
  // and replaces the first.
  if (!marks_.empty() && marks_.back().first == portion.key) {
    marks_.back().second = mark;
  } else {
    marks_.emplace_back(portion.key, mark);
  }
  return {};
}

std::expected<void, DbError> Batch::write_marks() {
  auto statement = connection_.prepare(
      "INSERT OR REPLACE INTO techlog_index_progress (process_dir, log_file, indexed_bytes) VALUES (?, ?, ?)");
  if (!statement) return std::unexpected(statement.error());
  for (const auto& [key, offset] : marks_) {
    auto written = in_order([&] { return statement->bind(1, key.process_dir); },
                            [&] { return statement->bind(2, key.log_file); },
                            [&] { return statement->bind(3, offset); },
                            [&]() -> std::expected<void, DbError> {
                              if (auto done = statement->execute(); !done) return std::unexpected(done.error());
                              return {};
                            });
    if (!written) return written;
  }
  return {};
}

std::expected<void, DbError> Batch::commit() {
  if (!open_) return {};
  auto committed = in_order([&] { return end_insert(); }, [&] { return write_marks(); },
                            [&]() -> std::expected<void, DbError> {
                              if (auto done = connection_.query("COMMIT"); !done) return std::unexpected(done.error());
                              open_ = false;
                              return {};
                            });
  // After a successful commit open_ is false, so this only resets the marks and counters for the
  // next transaction.
  rollback();
  return committed;
}

void Batch::rollback() {
  (void)end_insert();
  if (open_) (void)connection_.query("ROLLBACK");
  open_ = false;
  marks_.clear();
  rows_ = 0;
  bytes_ = 0;
}

}  // namespace qel_techlog_server::round
