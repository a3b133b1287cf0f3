// Hourly operation statistics with their duration sketches and raw calls;
// hours of days that are already merged are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/sketch.hpp"

namespace qel_sqlite {
// Only a reference to this type is used here, in read_operation_row, so the declaration is enough
// and the header need not include the SQLite wrapper.
class Statement;
}

namespace qel_metrics_store {

class MetricsStore;

namespace sql {
using qel_sqlite::Statement;
}

struct RawCall {
  std::int64_t ts = 0;
  std::int64_t duration_us = 0;
  std::optional<std::string> user;
  std::optional<std::int64_t> sql_us;
  std::optional<std::int64_t> lock_us;
  std::optional<std::int64_t> code_us;
};

struct OperationHourStats {
  std::string operation;
  std::string kind;
  std::int64_t op_count = 0;
  std::int64_t sum_us = 0;
  std::int64_t min_us = 0;
  std::int64_t max_us = 0;
  std::vector<std::uint8_t> sketch;
  std::int64_t sketch_version = kSketchVersion;
  std::optional<std::int64_t> active_users;
  // Period reads treat a stored row as having a time split only when all three times are present
  // and none is negative: sql_us and code_us without lock_us count as no split.
  std::optional<std::int64_t> sql_us;
  std::optional<std::int64_t> lock_us;
  std::optional<std::int64_t> code_us;
  std::vector<RawCall> calls;
};

// Source, infobase and rules version are held once for the hour; with the operation and kind of
// each entry they make up the five parts of an OperationKeyEntry.
struct OperationHour {
  std::string source;
  std::string infobase;
  std::string rules_version;
  std::vector<OperationHourStats> operations;
  std::int64_t ts = 0;
  // An empty `calls` list alone cannot tell an hour without raw calls from one whose calls were
  // not gathered, hence a separate flag.
  bool with_calls = false;
};

struct MetaUpdate {
  bool merge_json = false;
  std::string key;
  std::string value;
};

struct OperationRow {
  std::int64_t ts = 0;
  std::int64_t op_count = 0;
  std::int64_t sum_us = 0;
  std::int64_t min_us = 0;
  std::int64_t max_us = 0;
  std::vector<std::uint8_t> sketch;
  // Starts at 0, unlike the writer's kSketchVersion default, so a row that was never filled does
  // not pass for one of the current version.
  std::int64_t sketch_version = 0;
  std::optional<std::int64_t> active_users;
  std::optional<std::int64_t> sql_us;
  std::optional<std::int64_t> lock_us;
  std::optional<std::int64_t> code_us;
};

// The sketch is held decoded here, while OperationRow keeps the encoded bytes. Neither the
// operation id nor a time is included, so write_totals_row takes both separately.
struct OperationTotals {
  std::optional<std::int64_t> active_users;
  std::optional<std::int64_t> sql_us;
  std::optional<std::int64_t> lock_us;
  std::optional<std::int64_t> code_us;
  std::int64_t op_count = 0;
  std::int64_t sum_us = 0;
  std::int64_t min_us = 0;
  std::int64_t max_us = 0;
  Sketch sketch;

  // Begin a fold from the first row this way: default totals hold min_us 0, and the smaller of 0
  // and a row's 300 is 0, not 300.
  static OperationTotals of(const OperationRow& row, Sketch sketch);
};

struct HourWriteCounts {
  std::uint64_t operations = 0;
  std::uint64_t calls = 0;
};

// Refused hours are reported in a successful result, so a caller has to look at `refused` as well
// as at the error.
struct HoursAndMetaCounts {
  std::uint64_t written = 0;
  std::uint64_t refused = 0;
};

namespace ops_write {

// The stored row columns in the order read_operation_row maps them.
inline constexpr std::string_view kRowColumns =
    "ts, op_count, sum_us, min_us, max_us, sketch, sketch_version, active_users, sql_us, lock_us, code_us";

StoreResult<HourWriteCounts> write_operation_hour(MetricsStore& store, const OperationHour& hour);
StoreResult<HoursAndMetaCounts> write_ops_hours_and_meta(MetricsStore& store, std::span<const OperationHour> hours,
                                                         std::span<const MetaUpdate> updates);

// Columns are matched by position, so a change to kRowColumns has to be made in this mapping too.
StoreResult<OperationRow> read_operation_row(const sql::Statement& row);
void fold_row(OperationTotals& totals, const OperationRow& row, const Sketch& sketch);
// SQLite cannot bind a table name as a parameter, so `table` has to be a fixed name from the code.
StoreResult<void> write_totals_row(MetricsStore& store, std::string_view table, std::int64_t op_id, std::int64_t ts,
                                   const OperationTotals& totals);

}  // namespace ops_write
}  // namespace qel_metrics_store
