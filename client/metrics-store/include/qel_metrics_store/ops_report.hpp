// The operation figures the reports regroup without the rules version:
// eight weekly sketches per operation, the rules versions of a period, and
// two periods paired over their common hours of day.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qel_metrics_store/ops_read.hpp"

namespace qel_metrics_store {

struct OperationGroupKey {
  std::string source;
  std::string infobase;
  std::string operation;
  std::string kind;
  friend auto operator<=>(const OperationGroupKey&, const OperationGroupKey&) = default;
};

struct OperationWeekSeries {
  OperationGroupKey key;
  std::array<Sketch, 8> weeks;
};

struct OperationRulesVersions {
  OperationGroupKey key;
  std::set<std::string> rules_versions;
};

struct PeriodOperationAggregate {
  Sketch total;
  std::map<int, Sketch> by_hour;
};

struct OperationPair {
  OperationGroupKey key;
  Sketch current;
  Sketch comparison;
  std::set<int> hours;
};

struct OperationPairs {
  std::vector<OperationPair> pairs;
  bool whole_periods = false;
};

namespace ops_report {

using Filter = std::function<bool(const OperationKeyEntry&)>;
// Where a caller's operation reads come from: the store, or rows it already holds.
using Reader = std::function<StoreResult<OperationsRead>(const OperationQuery&)>;

StoreResult<std::vector<OperationWeekSeries>> operation_week_series(MetricsStore& store, std::int64_t at, const Filter& filter);
StoreResult<std::vector<OperationWeekSeries>> operation_week_series(MetricsStore& store, const Reader& read, std::int64_t at,
                                                                    const Filter& filter);
// The keys with a stored row in the period, each once, in id order.
StoreResult<std::vector<OperationKeyEntry>> keys_with_rows(MetricsStore& store, std::int64_t from, std::int64_t to);
// The versions of each operation's keys that have a row in the period.
StoreResult<std::vector<OperationRulesVersions>> operation_rules_versions(MetricsStore& store, std::int64_t from,
                                                                         std::int64_t to, const Filter& filter);

// Both reads taken with the per-hour-of-day breakdown.
OperationPairs pair_periods(const OperationsRead& current, const OperationsRead& comparison);
std::map<OperationGroupKey, PeriodOperationAggregate> aggregate_period(const std::vector<OperationRecord>& records,
                                                                       bool whole_periods);
Sketch merge_hours(const std::map<int, Sketch>& by_hour, const std::set<int>& hours);

}  // namespace ops_report
}  // namespace qel_metrics_store
