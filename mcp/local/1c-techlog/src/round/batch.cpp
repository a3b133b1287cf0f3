#include "round/batch.hpp"

namespace qel_techlog_server::round {
namespace {

using indexer::duckdb::DbError;

// Runs the steps until the first failure.
template <typename... Steps>
std::expected<void, DbError> in_order(Steps&&... steps) {
  std::expected<void, DbError> result;
  (void)((result = steps()).has_value() && ...);
  return result;
}

}  // namespace

std::expected<void, DbError> Batch::begin() {
  if (auto begun = connection_.query("BEGIN TRANSACTION"); !begun) return std::unexpected(begun.error());
  open_ = true;
  auto appender = indexer::duckdb::Appender::create(connection_, "techlog_events");
  if (!appender) return std::unexpected(appender.error());
  appender_.emplace(std::move(*appender));
  return {};
}

std::expected<void, DbError> Batch::add(const RowPortion& portion, std::span<const EventRow> rows) {
  if (rows.empty()) return {};
  auto added = [&]() -> std::expected<void, DbError> {
    if (!open_) {
      if (auto begun = begin(); !begun) return begun;
    }
    if (auto appended = chunk_.append(*appender_, portion, rows); !appended) return appended;
    // Into the transaction's storage, which DuckDB holds within its memory
    // limit; the appender's own buffer it does not count.
    return appender_->flush();
  }();
  if (!added) {
    rollback();
    return added;
  }
  rows_ += rows.size();
  bytes_ += RowPortion::text_bytes(rows);
  const auto mark = rows.back().next_offset;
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
  auto committed = in_order([&] { return appender_->close(); }, [&] { return write_marks(); },
                            [&]() -> std::expected<void, DbError> {
                              appender_.reset();
                              if (auto done = connection_.query("COMMIT"); !done) return std::unexpected(done.error());
                              return {};
                            });
  if (!committed) {
    rollback();
    return committed;
  }
  open_ = false;
  marks_.clear();
  rows_ = 0;
  bytes_ = 0;
  return {};
}

void Batch::rollback() {
  appender_.reset();
  if (open_) (void)connection_.query("ROLLBACK");
  open_ = false;
  marks_.clear();
  rows_ = 0;
  bytes_ = 0;
}

}  // namespace qel_techlog_server::round
