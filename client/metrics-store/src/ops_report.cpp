#include "qel_metrics_store/ops_report.hpp"

#include <algorithm>

namespace qel_metrics_store::ops_report {

namespace {

OperationGroupKey key_of(const OperationRecord& record) {
  return OperationGroupKey{record.source, record.infobase, record.operation, record.kind};
}

}  // namespace

StoreResult<std::vector<OperationWeekSeries>> operation_week_series(MetricsStore& store, std::int64_t at, const Filter& filter) {
  const auto bounds = ops_merge::local_week_bounds(store, at);
  auto read = ops_read::read_operations(store, OperationQuery{filter, filter, bounds[0], bounds[8], Breakdown::PerDay});
  if (!read) return std::unexpected(std::move(read.error()));
  std::map<OperationGroupKey, std::array<Sketch, 8>> groups;
  for (const auto& record : read->records) {
    auto& weeks = groups[key_of(record)];
    for (const auto& [day, sketch] : record.per_day) {
      const auto after = std::upper_bound(bounds.begin(), bounds.end(), day);
      if (after == bounds.begin() || after == bounds.end()) continue;
      weeks[static_cast<std::size_t>(after - bounds.begin() - 1)].merge(sketch);
    }
  }
  std::vector<OperationWeekSeries> out;
  for (auto& [key, weeks] : groups) out.push_back(OperationWeekSeries{key, std::move(weeks)});
  return out;
}

StoreResult<std::vector<OperationRulesVersions>> operation_rules_versions(MetricsStore& store, std::int64_t from,
                                                                         std::int64_t to, const Filter& filter) {
  auto read = ops_read::read_operations(store, OperationQuery{filter, filter, from, to, Breakdown::None});
  if (!read) return std::unexpected(std::move(read.error()));
  std::map<OperationGroupKey, std::set<std::string>> groups;
  for (const auto& record : read->records) groups[key_of(record)].insert(record.rules_version);
  std::vector<OperationRulesVersions> out;
  for (auto& [key, versions] : groups) out.push_back(OperationRulesVersions{key, std::move(versions)});
  return out;
}

std::map<OperationGroupKey, PeriodOperationAggregate> aggregate_period(const std::vector<OperationRecord>& records,
                                                                       bool whole_periods) {
  std::map<OperationGroupKey, PeriodOperationAggregate> out;
  for (const auto& record : records) {
    auto& aggregate = out[key_of(record)];
    aggregate.total.merge(record.sketch);
    if (whole_periods) continue;
    for (const auto& [hour, sketch] : record.per_hour_of_day) aggregate.by_hour[hour].merge(sketch);
  }
  return out;
}

Sketch merge_hours(const std::map<int, Sketch>& by_hour, const std::set<int>& hours) {
  Sketch out;
  for (const int hour : hours) {
    if (const auto it = by_hour.find(hour); it != by_hour.end()) out.merge(it->second);
  }
  return out;
}

OperationPairs pair_periods(const OperationsRead& current, const OperationsRead& comparison) {
  OperationPairs out;
  out.whole_periods = current.before_watermark || comparison.before_watermark;
  const auto a = aggregate_period(current.records, out.whole_periods);
  const auto b = aggregate_period(comparison.records, out.whole_periods);
  for (const auto& [key, mine] : a) {
    const auto other = b.find(key);
    if (other == b.end()) continue;
    if (out.whole_periods) {
      out.pairs.push_back(OperationPair{key, mine.total, other->second.total, {}});
      continue;
    }
    std::set<int> hours;
    for (const auto& [hour, sketch] : mine.by_hour) {
      if (other->second.by_hour.contains(hour)) hours.insert(hour);
    }
    out.pairs.push_back(OperationPair{key, merge_hours(mine.by_hour, hours), merge_hours(other->second.by_hour, hours), hours});
  }
  return out;
}

}  // namespace qel_metrics_store::ops_report
