/*
 * Groups stored operation measurements by operation and builds three results from them: weekly
 * series, the rules versions seen in a period, and pairs of periods ready to compare. Weekly
 * series come from a reader the caller may supply, while rules versions are found by probing the
 * key table without loading a sketch. Pairing works on two reads already made and touches no
 * store. Grouping goes through ordered maps, so results come out in key order.
 */
#include "qel_metrics_store/ops_report.hpp"

#include <algorithm>

#include "qel_metrics_store/ops.hpp"
#include "qel_metrics_store/store.hpp"
#include "snapshot.hpp"

namespace qel_metrics_store::ops_report {

namespace {

// The rules version is left out of the key, so measurements of one operation taken under different
// rules fall into one group.
OperationGroupKey key_of(const OperationRecord& record) {
  return OperationGroupKey{record.source, record.infobase, record.operation, record.kind};
}

}  // namespace

// Binds the store's own operation read as the reader; the lambda holds the store by reference and
// is used only during this call.
StoreResult<std::vector<OperationWeekSeries>> operation_week_series(MetricsStore& store, std::int64_t at, const Filter& filter) {
  return operation_week_series(
      store, [&store](const OperationQuery& query) { return ops_read::read_operations(store, query); }, at, filter);
}

// Returns eight sketches for each operation, one per local week. An operation whose records hold
// no day inside the weeks still gets an entry, with all eight sketches empty.
StoreResult<std::vector<OperationWeekSeries>> operation_week_series(MetricsStore& store, const Reader& reader, std::int64_t at,
                                                                    const Filter& filter) {
  // The edges form eight half-open weeks, week i being [bounds[i], bounds[i + 1]), so the read
  // spans bounds[0] up to but not including bounds[8].
  const auto bounds = ops_merge::local_week_bounds(store, at);
  auto read = reader(OperationQuery{filter, filter, bounds[0], bounds[8], Breakdown::PerDay});
  if (!read) return std::unexpected(std::move(read.error()));
  std::map<OperationGroupKey, std::array<Sketch, 8>> groups;
  for (const auto& record : read->records) {
    auto& weeks = groups[key_of(record)];
    for (const auto& [day, sketch] : record.per_day) {
      // Finds the first edge later than the day, so the week is the one before it: a day equal to
      // bounds[3] stops at edge 4 and goes to week 3. A day before the first edge or at or after
      // the last has no week, and skipping it keeps the index within 0 to 7.
      const auto after = std::upper_bound(bounds.begin(), bounds.end(), day);
      if (after == bounds.begin() || after == bounds.end()) continue;
      weeks[static_cast<std::size_t>(after - bounds.begin() - 1)].merge(sketch);
    }
  }
  std::vector<OperationWeekSeries> out;
  for (auto& [key, weeks] : groups) out.push_back(OperationWeekSeries{key, std::move(weeks)});
  return out;
}

StoreResult<std::vector<OperationKeyEntry>> keys_with_rows(MetricsStore& store, std::int64_t from, std::int64_t to) {
  // As the operation reads split a period: merged days below the watermark,
  // hours from it on; one probe of each key's (op_id, ts) index, no sketch read.
  return sql::in_snapshot(store.connection(), [&]() -> StoreResult<std::vector<OperationKeyEntry>> {
    // Read in the same snapshot as the tables, so the place where days give way to hours fits the
    // rows being probed.
    auto watermark = ops::day_merge_watermark(store);
    if (!watermark) return std::unexpected(std::move(watermark.error()));
    auto statement = store.statements().get(
        "SELECT DISTINCT k.id, k.source, k.infobase, k.operation, k.kind, k.rules_version FROM ops_keys k "
        "WHERE EXISTS (SELECT 1 FROM ops_1d d WHERE d.op_id = k.id AND d.ts >= ?1 AND d.ts < ?2) "
        "OR EXISTS (SELECT 1 FROM ops_1h h WHERE h.op_id = k.id AND h.ts >= ?3 AND h.ts < ?4) ORDER BY k.id");
    if (!statement) return std::unexpected(std::move(statement.error()));
    sql::Statement& s = **statement;
    // The clamps keep the two ranges from overlapping. For a period of 100 to 900 and a watermark
    // of 500, days cover [100, 500) and hours [500, 900). With a watermark of 1000 days cover
    // [100, 900) and the hour range [1000, 900) is empty; with one of 50 the day range is the
    // empty one.
    if (auto bound = s.rebind({from, std::min(*watermark, to), std::max(from, *watermark), to}); !bound)
      return std::unexpected(std::move(bound.error()));
    std::vector<OperationKeyEntry> keys;
    for (;;) {
      auto row = s.step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      keys.push_back({s.column_int(0), s.column_text(1), s.column_text(2), s.column_text(3), s.column_text(4), s.column_text(5)});
    }
    s.reset();
    return keys;
  });
}

// An operation has one key row for each rules version, so several entries can fold into one group
// here. Operations whose keys are all turned down by the filter do not appear in the result.
StoreResult<std::vector<OperationRulesVersions>> operation_rules_versions(MetricsStore& store, std::int64_t from,
                                                                         std::int64_t to, const Filter& filter) {
  auto keys = keys_with_rows(store, from, to);
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::map<OperationGroupKey, std::set<std::string>> groups;
  for (const auto& key : *keys) {
    if (filter(key)) groups[{key.source, key.infobase, key.operation, key.kind}].insert(key.rules_version);
  }
  std::vector<OperationRulesVersions> out;
  for (auto& [key, versions] : groups) out.push_back(OperationRulesVersions{key, std::move(versions)});
  return out;
}

// Merges all records of an operation into one total and, unless whole periods are compared, also
// into a sketch for each hour of the day. With whole_periods set, by_hour stays empty and must not
// be used for matching hours.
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

// Hours without a sketch are passed over, and an empty set of hours gives an empty sketch.
Sketch merge_hours(const std::map<int, Sketch>& by_hour, const std::set<int>& hours) {
  Sketch out;
  for (const int hour : hours) {
    if (const auto it = by_hour.find(hour); it != by_hour.end()) out.merge(it->second);
  }
  return out;
}

// Pairs only operations present in both reads. If either read reaches below the watermark, both
// sides use their totals and the pair's set of hours is empty.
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
    // Both sides are cut to the hours they share, so that a different spread over the day does not
    // skew the comparison: hours 9, 10, 11 against 10, 11, 12 compare only 10 and 11. With no hour
    // in common the pair is still added, with two empty sketches.
    std::set<int> hours;
    for (const auto& [hour, sketch] : mine.by_hour) {
      if (other->second.by_hour.contains(hour)) hours.insert(hour);
    }
    out.pairs.push_back(OperationPair{key, merge_hours(mine.by_hour, hours), merge_hours(other->second.by_hour, hours), hours});
  }
  return out;
}

}  // namespace qel_metrics_store::ops_report
