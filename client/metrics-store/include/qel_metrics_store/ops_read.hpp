// Reads of operation statistics over a period: merged days below the
// day-merge watermark and hours above it, folded per operation in one
// snapshot, with the breakdowns the reports ask for.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/sketch.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct OperationKeyEntry {
  std::int64_t id = 0;
  std::string source;
  std::string infobase;
  std::string operation;
  std::string kind;
  std::string rules_version;
};

// sql_us, lock_us, code_us summed.
using TimeSplit = std::array<std::uint64_t, 3>;

struct HourPoint {
  std::optional<double> median;
  std::optional<std::int64_t> lock_us;
  std::int64_t op_count = 0;
  std::int64_t sum_us = 0;
  friend bool operator==(const HourPoint&, const HourPoint&) = default;
};

struct OperationFold {
  std::optional<TimeSplit> split = TimeSplit{0, 0, 0};
  Sketch sketch;
  std::set<std::int64_t> days;
  std::map<std::int64_t, Sketch> per_day;
  std::map<int, Sketch> per_hour_of_day;
  std::map<std::int64_t, HourPoint> points;
};

// What the caller asks beyond the totals per operation.
enum class Breakdown : std::uint8_t { None = 0, PerDay = 1, AllPerHourAndDay = 2, PerHourOfDay = 3, HourPoints = 4 };

struct RowSelection {
  std::unordered_map<std::int64_t, OperationKeyEntry> selected;
  std::unordered_set<std::int64_t> hours_only;
};

struct RowTable {
  bool daily = false;
  std::map<std::int64_t, std::int64_t> day_hours;
  std::string table;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

struct OperationReadState {
  std::map<std::int64_t, OperationFold> ops;
  std::map<std::int64_t, Sketch> per_hour;
  std::map<std::int64_t, Sketch> per_day;
  std::set<std::int64_t> hours_with_data;
  std::set<std::int64_t> hours_left_out;
  Breakdown breakdown = Breakdown::None;
};

struct OperationQuery {
  std::function<bool(const OperationKeyEntry&)> select;
  std::function<bool(const OperationKeyEntry&)> mark_hours;
  std::int64_t from = 0;
  std::int64_t to = 0;
  Breakdown breakdown = Breakdown::None;
};

struct OperationRecord {
  std::string source;
  std::string infobase;
  std::string operation;
  std::string kind;
  std::string rules_version;
  std::optional<TimeSplit> split;
  Sketch sketch;
  std::set<std::int64_t> days;
  std::map<std::int64_t, Sketch> per_day;
  std::map<int, Sketch> per_hour_of_day;
  std::map<std::int64_t, HourPoint> points;
};

struct OperationsRead {
  std::vector<OperationRecord> records;
  std::uint64_t left_out_hours = 0;
  std::map<std::int64_t, Sketch> per_hour;
  std::map<std::int64_t, Sketch> per_day;
  std::set<std::int64_t> hours_with_data;
  std::int64_t watermark = 0;
  bool before_watermark = false;
};

namespace ops_read {

StoreResult<void> read_hour_rows(OperationReadState& state, MetricsStore& store, const RowSelection& selection,
                                 const RowTable& table, const DayRange& range);
StoreResult<OperationsRead> read_operations(MetricsStore& store, const OperationQuery& query);
// Inside the caller's transaction: the hours each merged day covers.
StoreResult<std::map<std::int64_t, std::int64_t>> merged_day_hours(MetricsStore& store, std::int32_t offset,
                                                                   std::int64_t from, std::int64_t upper);

}  // namespace ops_read
}  // namespace qel_metrics_store
