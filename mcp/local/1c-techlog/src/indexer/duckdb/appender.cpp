/*
 * Wraps DuckDB's C appender in a move-only owner whose calls turn a failed state into a DbError
 * with DuckDB's own text. A row is built by appending its values in column order and then calling
 * end_row, while a data chunk brings whole rows. Call close before dropping the object if the
 * outcome matters, because the destructor has no way to report an error.
 */
#include "indexer/duckdb/appender.hpp"

#include <string>
#include <utility>

namespace qel_techlog_server::indexer::duckdb {

std::expected<Appender, DbError> Appender::create(Connection& connection, std::string_view table) {
  const std::string name(table);
  duckdb_appender raw = nullptr;
  const auto state = duckdb_appender_create(connection.native(), nullptr, name.c_str(), &raw);
  // Ownership is taken before the state is checked, because a failed creation can still leave a
  // handle that holds the message and must be destroyed. The text is copied into DbError before
  // that happens.
  Appender appender(raw);
  if (state != DuckDBSuccess) {
    const char* message = raw != nullptr ? duckdb_appender_error(raw) : nullptr;
    return std::unexpected(DbError{message != nullptr ? message : "appender could not be created"});
  }
  return appender;
}

Appender::Appender(Appender&& other) noexcept : appender_(std::exchange(other.appender_, nullptr)) {}

// The appender held until now is destroyed first, and its result is not reported.
Appender& Appender::operator=(Appender&& other) noexcept {
  if (this != &other) {
    if (appender_ != nullptr) duckdb_appender_destroy(&appender_);
    appender_ = std::exchange(other.appender_, nullptr);
  }
  return *this;
}

Appender::~Appender() {
  if (appender_ != nullptr) duckdb_appender_destroy(&appender_);
}

std::expected<void, DbError> Appender::checked(duckdb_state state) {
  if (state == DuckDBSuccess) return {};
  const char* message = duckdb_appender_error(appender_);
  return std::unexpected(DbError{message != nullptr ? message : "appending failed"});
}

std::expected<void, DbError> Appender::append(Timestamp value) {
  return checked(duckdb_append_timestamp(appender_, duckdb_timestamp{value.micros}));
}

std::expected<void, DbError> Appender::append(std::uint64_t value) {
  return checked(duckdb_append_uint64(appender_, value));
}

// The length is passed explicitly, so the view needs no terminating zero.
std::expected<void, DbError> Appender::append(std::string_view value) {
  return checked(duckdb_append_varchar_length(appender_, value.data(), value.size()));
}

// Present but empty text is appended as text; NULL is written just for nullopt.
std::expected<void, DbError> Appender::append_optional(std::optional<std::string_view> value) {
  return value ? append(*value) : checked(duckdb_append_null(appender_));
}

std::expected<void, DbError> Appender::end_row() { return checked(duckdb_appender_end_row(appender_)); }

std::expected<void, DbError> Appender::append(duckdb_data_chunk chunk) {
  return checked(duckdb_append_data_chunk(appender_, chunk));
}

std::expected<void, DbError> Appender::flush() { return checked(duckdb_appender_flush(appender_)); }

std::expected<void, DbError> Appender::close() { return checked(duckdb_appender_close(appender_)); }

}  // namespace qel_techlog_server::indexer::duckdb
