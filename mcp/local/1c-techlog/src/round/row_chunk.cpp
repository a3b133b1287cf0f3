/*
 * Turns rows of a portion into DuckDB data chunks and hands them to an appender. One chunk is
 * created with the column types and reused: append cuts the rows into slices of at most one
 * vector, and for each slice fill resets the chunk, writes the columns and sets the size before
 * the appender gets it. Texts over 12 bytes are stored as pointers into the portion's memory, so
 * the portion must stay unchanged until the appender has taken the chunk.
 */
#include "round/row_chunk.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace qel_techlog_server::round {
namespace {

// The columns of techlog_events in table order.
enum RowChunkColumn : idx_t {
  row_chunk_datetime,
  row_chunk_duration,
  row_chunk_event_name,
  row_chunk_level,
  row_chunk_process_dir,
  row_chunk_log_file,
  row_chunk_props,
  row_chunk_tokens,
  row_chunk_session_id,
  row_chunk_connect_id,
  // Stands last, so its value is the number of columns, 10, which sizes the type array and the
  // loop that creates the types.
  row_chunk_columns
};

// Indexed by the enum above: a column added or moved there needs the same change here, or fill
// writes through a pointer of the wrong type.
constexpr std::array<duckdb_type, row_chunk_columns> row_chunk_types{
    DUCKDB_TYPE_TIMESTAMP, DUCKDB_TYPE_UBIGINT, DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_VARCHAR,
    DUCKDB_TYPE_VARCHAR,   DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_VARCHAR};

// DuckDB's own layout of a text: up to 12 bytes inline and zero padded,
// longer ones as a prefix and a pointer, here into the portion's buffer.
duckdb_string_t row_chunk_text(std::string_view value) {
  duckdb_string_t out;
  std::memset(&out, 0, sizeof out);
  // Both layouts begin with the length, so setting it through the inlined one serves long texts
  // too. A 5-byte text is then copied whole, while a 13-byte one keeps its first 4 bytes and a
  // pointer.
  out.value.inlined.length = static_cast<uint32_t>(value.size());
  if (value.size() <= sizeof out.value.inlined.inlined) {
    std::memcpy(out.value.inlined.inlined, value.data(), value.size());
  } else {
    std::memcpy(out.value.pointer.prefix, value.data(), sizeof out.value.pointer.prefix);
    out.value.pointer.ptr = const_cast<char*>(value.data());
  }
  return out;
}

duckdb_string_t* row_chunk_texts(duckdb_data_chunk chunk, idx_t column) {
  return static_cast<duckdb_string_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, column)));
}

// A column that may hold NULL.
void row_chunk_optional(duckdb_data_chunk chunk, idx_t column, const RowPortion& portion,
                        std::span<const EventRow> rows, std::optional<RowText> EventRow::*part) {
  const auto vector = duckdb_data_chunk_get_vector(chunk, column);
  // DuckDB may keep no validity mask while a vector has no NULL, so the mask is made before its
  // pointer is fetched.
  duckdb_vector_ensure_validity_writable(vector);
  auto* validity = duckdb_vector_get_validity(vector);
  auto* texts = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
  for (idx_t i = 0; i < rows.size(); ++i) {
    const auto& value = rows[i].*part;
    duckdb_validity_set_row_validity(validity, i, value.has_value());
    // A NULL row gets an empty text, so its slot keeps no pointer from an earlier slice.
    texts[i] = row_chunk_text(value ? portion.view(*value) : std::string_view());
  }
}

void row_chunk_column(duckdb_data_chunk chunk, idx_t column, const RowPortion& portion,
                      std::span<const EventRow> rows, RowText EventRow::*part) {
  auto* texts = row_chunk_texts(chunk, column);
  for (idx_t i = 0; i < rows.size(); ++i) texts[i] = row_chunk_text(portion.view(rows[i].*part));
}

void row_chunk_constant(duckdb_data_chunk chunk, idx_t column, std::size_t count, std::string_view value) {
  auto* texts = row_chunk_texts(chunk, column);
  // The text is built once and copied to each row; a long value makes all rows point at the same
  // bytes in the portion's key.
  std::fill_n(texts, count, row_chunk_text(value));
}

}  // namespace

RowChunk::RowChunk() {
  std::array<duckdb_logical_type, row_chunk_columns> types{};
  for (idx_t i = 0; i < row_chunk_columns; ++i) types[i] = duckdb_create_logical_type(row_chunk_types[i]);
  chunk_ = duckdb_create_data_chunk(types.data(), types.size());
  // The chunk has its own copies of the types, so these handles are freed here.
  for (auto& type : types) duckdb_destroy_logical_type(&type);
}

RowChunk::~RowChunk() {
  if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
}

void RowChunk::fill(const RowPortion& portion, std::span<const EventRow> rows) {
  // Clears the size and the NULL marks of the last slice. The data pointers have to be fetched
  // again after a reset, which is why none is kept between calls.
  duckdb_data_chunk_reset(chunk_);
  auto* datetimes = static_cast<duckdb_timestamp*>(
      duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk_, row_chunk_datetime)));
  auto* durations =
      static_cast<uint64_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk_, row_chunk_duration)));
  for (idx_t i = 0; i < rows.size(); ++i) {
    datetimes[i] = duckdb_timestamp{rows[i].datetime.micros};
    durations[i] = rows[i].duration_us;
  }
  row_chunk_column(chunk_, row_chunk_event_name, portion, rows, &EventRow::event_name);
  row_chunk_column(chunk_, row_chunk_level, portion, rows, &EventRow::level);
  row_chunk_constant(chunk_, row_chunk_process_dir, rows.size(), portion.key.process_dir);
  row_chunk_constant(chunk_, row_chunk_log_file, rows.size(), portion.key.log_file);
  row_chunk_column(chunk_, row_chunk_props, portion, rows, &EventRow::props);
  row_chunk_column(chunk_, row_chunk_tokens, portion, rows, &EventRow::positional_tokens);
  row_chunk_optional(chunk_, row_chunk_session_id, portion, rows, &EventRow::session_id);
  row_chunk_optional(chunk_, row_chunk_connect_id, portion, rows, &EventRow::connect_id);
  // Set last: the chunk counts as empty after the reset, whatever was written into its vectors.
  duckdb_data_chunk_set_size(chunk_, rows.size());
}

std::expected<void, indexer::duckdb::DbError> RowChunk::append(indexer::duckdb::Appender& appender,
                                                              const RowPortion& portion,
                                                              std::span<const EventRow> rows) {
  // A chunk holds one vector of rows. With DuckDB's usual 2048, 5000 rows go out as 2048, 2048 and
  // 904; no rows append nothing.
  const auto capacity = static_cast<std::size_t>(duckdb_vector_size());
  while (!rows.empty()) {
    const auto taken = std::min(rows.size(), capacity);
    fill(portion, rows.first(taken));
    // On a failure the slices before this one have already been given to the appender; undoing
    // them is left to the caller.
    if (auto appended = appender.append(chunk_); !appended) return appended;
    rows = rows.subspan(taken);
  }
  return {};
}

}  // namespace qel_techlog_server::round
