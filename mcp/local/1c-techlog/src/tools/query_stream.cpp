/*
 * Wraps DuckDB's C handles in move-only owners and reads a result chunk by chunk. A
 * StreamStatement is prepared on a connection, its parameters are bound, and execute gives a
 * Stream whose next hands out one Batch at a time until it returns none. Each owner frees its
 * handle in its destructor, and a move leaves the source with nothing to free.
 */
#include "tools/query_stream.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace qel_techlog_server::tools::query {

Batch::Batch(Batch&& other) noexcept : chunk_(std::exchange(other.chunk_, nullptr)) {}

Batch::~Batch() {
  if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
}

// The logical type is a handle of its own that the caller must destroy, so the id is read out
// first.
duckdb_type column_type(duckdb_vector column) {
  auto type = duckdb_vector_get_column_type(column);
  const auto id = duckdb_get_type_id(type);
  duckdb_destroy_logical_type(&type);
  return id;
}

// The result is a plain struct with no null state; the flag alone decides which of the two copies
// frees it.
Stream::Stream(Stream&& other) noexcept : result_(other.result_), owned_(std::exchange(other.owned_, false)) {}

Stream::~Stream() {
  if (owned_) duckdb_destroy_result(&result_);
}

std::expected<std::optional<Batch>, DbError> Stream::next() {
  auto chunk = duckdb_fetch_chunk(result_);
  if (chunk != nullptr) return Batch(chunk);
  // A null chunk means either the end or a failure; only the result's error tells them apart.
  if (const char* error = duckdb_result_error(&result_); error != nullptr) return std::unexpected(DbError{error});
  return std::nullopt;
}

std::expected<StreamStatement, DbError> StreamStatement::prepare(indexer::duckdb::Connection& connection,
                                                                 std::string_view sql) {
  duckdb_prepared_statement statement = nullptr;
  // The C call expects a terminated string, which a string_view doesn't promise.
  const std::string text(sql);
  if (duckdb_prepare(connection.native(), text.c_str(), &statement) != DuckDBSuccess) {
    const char* message = duckdb_prepare_error(statement);
    // The message belongs to the statement, so it is copied before the statement is destroyed,
    // which is due even after a failed prepare.
    DbError error{message != nullptr ? message : "the statement could not be prepared"};
    duckdb_destroy_prepare(&statement);
    return std::unexpected(std::move(error));
  }
  return StreamStatement(statement);
}

StreamStatement::StreamStatement(StreamStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

StreamStatement::~StreamStatement() {
  if (statement_ != nullptr) duckdb_destroy_prepare(&statement_);
}

std::expected<void, DbError> StreamStatement::bind(std::uint64_t index, std::string_view value) {
  // The length is passed along, so the value needs no terminator.
  if (duckdb_bind_varchar_length(statement_, index, value.data(), value.size()) == DuckDBSuccess) return {};
  const char* message = duckdb_prepare_error(statement_);
  return std::unexpected(DbError{message != nullptr ? message : fmt::format("parameter {} could not be bound", index)});
}

std::expected<Stream, DbError> StreamStatement::execute() {
  duckdb_pending_result pending = nullptr;
  if (duckdb_pending_prepared_streaming(statement_, &pending) != DuckDBSuccess) {
    const char* message = duckdb_pending_error(pending);
    DbError error{message != nullptr ? message : "the statement could not be run"};
    duckdb_destroy_pending(&pending);
    return std::unexpected(std::move(error));
  }
  duckdb_result raw{};
  const auto state = duckdb_execute_pending(pending, &raw);
  duckdb_destroy_pending(&pending);
  // The stream takes the result before the state is checked, so a failed run frees it too, after
  // its message has been copied.
  Stream stream(raw);
  if (state != DuckDBSuccess) {
    const char* message = duckdb_result_error(&raw);
    return std::unexpected(DbError{message != nullptr ? message : "the statement could not be run"});
  }
  return stream;
}

}  // namespace qel_techlog_server::tools::query
