/*
 * Streams one directory's events out of the index and turns them into rows that point to shared
 * property records. read_rows binds the filter's values and passes each batch to append_batch,
 * which checks the columns, skips rows the grouping cannot use and scans the props text.
 * OperationInput then interns the texts and finds or adds the record, trying the connection's last
 * one and the last one overall before the pool. Rows hold bare pointers into the store, so
 * take_rows and append_rows keep stores and rows together.
 */
#include "tools/aggregate_by_operation_rows.hpp"

#include <string>

#include <fmt/format.h>

#include "qel_base/json.hpp"
#include "tools/aggregate_by_operation_time.hpp"
#include "tools/query_index.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

using grouping::operations::clamp_duration;
using grouping::operations::event_kind_from_name;
using grouping::operations::parse_level;

// The props text comes whole and is scanned here: a JSON transform in the
// database builds a document per row and copies every member out of it.
// The infobase prefilter tests the raw text.
std::string statement_text(const OperationRowFilter& filter) {
  std::string sql =
      "SELECT epoch_us(datetime) AS end_us, duration_us, event_name, level, props FROM techlog_events WHERE "
      "datetime >= ? AND datetime < ? AND event_name IN ('CALL', 'Context', 'SDBL', 'DBMSSQL', 'DBPOSTGRS', 'TLOCK') "
      "AND process_dir = ?";
  if (filter.infobases != nullptr && !filter.infobases->empty()) {
    // A row without the key passes, as does one with an empty name; otherwise one of the names
    // must match. Two names give contains(props, ?) OR contains(props, ?), one placeholder for
    // each value that parameters adds.
    sql += " AND (NOT contains(props, 'p:processName\":') OR contains(props, 'p:processName\":\"\"') OR ";
    for (std::size_t i = 0; i < filter.infobases->size(); ++i) sql += i == 0 ? "contains(props, ?)" : " OR contains(props, ?)";
    sql += ")";
  }
  if (filter.client) sql += " AND json_extract_string(props, '$.\"t:clientID\"') = ?";
  // Numbers of our own, written in place: a range prunes the index's row
  // groups only when the planner sees its bounds.
  if (filter.rowids) sql += fmt::format(" AND rowid >= {} AND rowid < {}", filter.rowids->from, filter.rowids->to);
  return sql;
}

// Matches the raw props text of a record whose p:processName begins with
// the name: the name as a JSON string without its closing quote.
std::string infobase_parameter(std::string_view name) {
  // The name trade gives p:processName":"trade, which also matches trade_copy: the prefilter can
  // let through more than the exact name.
  std::string parameter = "p:processName\":";
  qel_base::json::append_string(parameter, name);
  parameter.pop_back();
  return parameter;
}

// The order is that of the question marks in statement_text: the time bounds, the directory, the
// names, the client. A condition moved there must move here too, as values are bound by position.
std::vector<std::string> parameters(std::int64_t lower, std::int64_t upper, const OperationRowFilter& filter) {
  std::vector<std::string> out = {format_epoch_us(lower, query_time_pattern), format_epoch_us(upper, query_time_pattern),
                                  std::string(filter.process_dir)};
  if (filter.infobases != nullptr) {
    for (const auto& name : *filter.infobases) out.push_back(infobase_parameter(name));
  }
  if (filter.client) out.emplace_back(*filter.client);
  return out;
}

RpcError column_error(std::uint64_t index) {
  return jsonrpc::internal_error(fmt::format("aggregate_by_operation: столбец выборки #{} не того вида", index));
}

template <class T>
std::expected<const T*, RpcError> number_column(const query::Batch& batch, std::uint64_t index, duckdb_type type) {
  auto column = column_at(batch, index);
  if (!column) return std::unexpected(std::move(column.error()));
  // The data pointer carries no type, so the cast below holds only after this check.
  if (query::column_type(*column) != type) {
    return std::unexpected(
        jsonrpc::internal_error("aggregate_by_operation: столбец выборки end_us, duration_us не того вида"));
  }
  return static_cast<const T*>(duckdb_vector_get_data(*column));
}

// As the database reports a text it cannot read as JSON.
RpcError props_error() {
  return query::query_error("operations.row", indexer::duckdb::DbError{"Malformed JSON in props: not an object"});
}

// Columns 2 to 4: event_name, level and props.
constexpr std::uint64_t text_columns = 3;

std::expected<void, RpcError> append_batch(const query::Batch& batch, std::string_view process_dir,
                                           PropsScanner& scanner, OperationInput& input) {
  auto ends = number_column<std::int64_t>(batch, 0, DUCKDB_TYPE_BIGINT);
  if (!ends) return std::unexpected(std::move(ends.error()));
  auto durations = number_column<std::uint64_t>(batch, 1, DUCKDB_TYPE_UBIGINT);
  if (!durations) return std::unexpected(std::move(durations.error()));
  std::array<TextColumn, text_columns> texts;
  for (std::uint64_t i = 0; i < texts.size(); ++i) {
    auto column = text_column(batch, i + 2);
    if (!column) return std::unexpected(std::move(column.error()));
    texts[i] = *column;
  }

  PropertyTexts properties;
  for (std::uint64_t row = 0; row < batch.size(); ++row) {
    const auto name = text_at(texts[0], row);
    const auto kind = name ? event_kind_from_name(*name) : std::nullopt;
    // Rows of other kinds go before their props are scanned, so malformed props in them do not
    // fail the read.
    if (!kind) continue;
    const auto props = text_at(texts[2], row);
    if (!props || !scanner.scan(*props, properties)) return std::unexpected(props_error());
    if (!properties[0]) continue;  // no t:clientID: no connection to tie the row to
    const auto level = text_at(texts[1], row);
    // The property views may point into the scanner's buffers, which the next row's scan
    // overwrites, so the row is appended before then.
    input.append(process_dir, properties, (*ends)[row], clamp_duration((*durations)[row]),
                 parse_level(level.value_or("")), *kind);
  }
  return {};
}

}  // namespace

namespace {

using PropsTexts = std::array<TextInterner::Text, TextInterner::slots>;

// The order must be the slot order append gives a key: the directory in 0, then property_keys
// shifted by one, so Usr, at 3 there, is slot 4. A mismatch would keep equal records from being
// found in the pool.
PropsTexts texts_of(const OperationEventProps& props) {
  return {props.process_dir, props.client_id,        props.process_name, props.session_id,
          props.usr,         props.application_name, props.iname,        props.mname,
          props.method,      props.func,             props.module,       props.context,
          props.sdbl};
}

}  // namespace

// The texts' addresses, mixed so that their aligned low bits matter little.
std::size_t OperationInput::hash_of(const PropsKey& key) {
  std::uint64_t hash = 0;
  for (const auto* text : key) {
    hash = (hash ^ reinterpret_cast<std::uintptr_t>(text)) * 0x9E3779B97F4A7C15ULL;
    // Multiplying carries differences only towards the high bits; the shift brings them back down
    // before the next text.
    hash ^= hash >> 29;
  }
  return hash;
}

bool OperationInput::EntryEqual::operator()(const Probe& probe, const Entry& entry) const {
  return probe.hash == entry.hash && probe.key == texts_of(*entry.props);
}

void OperationInput::append(std::string_view process_dir, const PropertyTexts& texts, std::int64_t end_us,
                            std::int64_t duration_us, std::uint32_t level, OperationEventKind kind) {
  PropsKey key;
  key[0] = store_->texts.intern(0, process_dir);
  key[1] = texts[0] ? store_->texts.intern(1, *texts[0]) : nullptr;
  auto& connection = connections_[key[1]];
  for (std::size_t k = 1; k < texts.size(); ++k) {
    // Comparing with the connection's previous text saves an interner lookup when it repeats, and
    // gives the same pointer the interner would.
    const auto previous = connection.key[k + 1];
    if (!texts[k]) key[k + 1] = nullptr;
    else if (previous != nullptr && *previous == *texts[k]) key[k + 1] = previous;
    else key[k + 1] = store_->texts.intern(k + 1, *texts[k]);
  }
  // A connection seen for the first time has no record yet; after that an unchanged key reuses the
  // record without hashing.
  if (connection.props == nullptr || key != connection.key) {
    connection.props = props_for(key);
    connection.key = key;
  }
  rows_.push_back(OperationEvent{connection.props, end_us, duration_us, level, kind});
}

// A row often has the texts of the row before it.
OperationInput::Props OperationInput::props_for(const PropsKey& key) {
  if (last_props_ != nullptr && key == last_key_) return last_props_;
  const Probe probe{key, hash_of(key)};
  auto found = pool_.find(probe);
  if (found == pool_.end()) {
    const auto& props = store_->props.add(OperationEventProps{
        key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7], key[8], key[9], key[10], key[11], key[12]});
    // The pool holds the record's address in the store, not the record, so a record must not move
    // once added.
    found = pool_.insert(Entry{&props, probe.hash}).first;
  }
  last_key_ = key;
  last_props_ = found->props;
  return last_props_;
}

// When the outer list grows, the inner vectors move but their buffers stay where they are, so
// references returned earlier hold.
const OperationEventProps& PropsStore::add(const OperationEventProps& props) {
  // A block is reserved whole, so adding to it never moves its records.
  if (blocks_.empty() || blocks_.back().size() == block_records) blocks_.emplace_back().reserve(block_records);
  return blocks_.back().emplace_back(props);
}

// The input is finished after this: its store is gone, and a further append would have nowhere to
// intern its texts.
InputRows OperationInput::take_rows() && {
  InputRows out{std::move(rows_), {}};
  out.stores.push_back(std::move(store_));
  return out;
}

void append_rows(InputRows& into, InputRows more) {
  // Copied rows still point at the right records, since moving a store's unique_ptr leaves the
  // store itself where it was.
  into.rows.insert(into.rows.end(), more.rows.begin(), more.rows.end());
  for (auto& store : more.stores) into.stores.push_back(std::move(store));
}

std::expected<duckdb_vector, RpcError> column_at(const query::Batch& batch, std::uint64_t index) {
  if (index >= batch.column_count()) return std::unexpected(column_error(index));
  return batch.column(index);
}

std::expected<TextColumn, RpcError> text_column(const query::Batch& batch, std::uint64_t index) {
  auto column = column_at(batch, index);
  if (!column) return std::unexpected(std::move(column.error()));
  if (query::column_type(*column) != DUCKDB_TYPE_VARCHAR) return std::unexpected(column_error(index));
  return TextColumn{static_cast<const duckdb_string_t*>(duckdb_vector_get_data(*column)),
                    duckdb_vector_get_validity(*column)};
}

std::optional<std::string_view> text_at(const TextColumn& column, std::uint64_t row) {
  if (column.validity != nullptr && !duckdb_validity_row_is_valid(column.validity, row))
    return std::nullopt;
  // The layout duckdb.h documents: up to 12 bytes inline, else a pointer.
  const auto& text = column.data[row];
  // Both layouts begin with the length, so it can be read before knowing which applies: SDBL, 4
  // bytes, lies inline, a text of 13 is behind the pointer. An inline view points into the column
  // itself, hence the reference above and a view that lasts no longer than the batch.
  const auto length = text.value.inlined.length;
  return std::string_view(length <= 12 ? text.value.inlined.inlined : text.value.pointer.ptr, length);
}

std::expected<void, RpcError> read_rows(indexer::duckdb::Connection& connection, std::int64_t lower,
                                        std::int64_t upper, const OperationRowFilter& filter, OperationInput& input) {
  auto statement = query::StreamStatement::prepare(connection, statement_text(filter));
  if (!statement) return std::unexpected(query::query_error("operations.prepare", statement.error()));
  const auto values = parameters(lower, upper, filter);
  // DuckDB counts parameters from 1.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = statement->bind(i + 1, values[i]); !bound)
      return std::unexpected(query::query_error("operations.query", bound.error()));
  }
  auto stream = statement->execute();
  if (!stream) return std::unexpected(query::query_error("operations.query", stream.error()));
  PropsScanner scanner;
  while (true) {
    auto batch = stream->next();
    if (!batch) return std::unexpected(query::query_error("operations.row", batch.error()));
    // A null batch ends the stream. On an error, rows of earlier batches stay in input.
    if (!*batch) return {};
    if (auto appended = append_batch(**batch, filter.process_dir, scanner, input); !appended) return appended;
  }
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
