// The statement layer of the metrics file: the shared SQLite layer, with
// failures read as store failures, and the decimal texts of the meta table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_sqlite/statement.hpp"
#include "qel_sqlite/statement_cache.hpp"
#include "qel_sqlite/transaction.hpp"

namespace qel_metrics_store::sql {

using qel_sqlite::Param;
using qel_sqlite::Statement;
using qel_sqlite::StatementCache;

using qel_sqlite::cached_int;
using qel_sqlite::cached_run;
using qel_sqlite::cached_text;
using qel_sqlite::changed_rows;
using qel_sqlite::commit;
using qel_sqlite::execute;
using qel_sqlite::in_transaction;
using qel_sqlite::query_optional_int;
using qel_sqlite::rollback_if_open;
using qel_sqlite::total_changed_rows;

inline SqliteFailure last_failure(sqlite3* connection, int rc) { return qel_sqlite::error_of(connection, rc); }
inline MetricsStoreError failure(sqlite3* connection, int rc) { return MetricsStoreError::sqlite(last_failure(connection, rc)); }

// A statement's text for each layer, finest first, from `make(layer)`:
// made once where a read asks it for every stretch or point, rather than
// formatted again each time.
template <class Make>
std::array<std::string, 4> per_layer(Make make) {
  return {make(Layer::Raw), make(Layer::Minute), make(Layer::FiveMinute), make(Layer::Hour)};
}

// Decimal text within the signed 64-bit range: an optional sign, digits only.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace qel_metrics_store::sql
