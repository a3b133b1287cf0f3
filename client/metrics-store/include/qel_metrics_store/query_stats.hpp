// DBMS query statistics: five-minute increments of the heaviest queries,
// folded into hours, cut by age and read back for the reports.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/rollup.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct QueryStatPoint {
  std::string query_hash;
  std::string database;
  std::optional<std::string> text;
  std::int64_t ts = 0;
  std::int64_t exec_count = 0;
  std::int64_t worker_us = 0;
  std::int64_t elapsed_us = 0;
  std::int64_t logical_reads = 0;
};

// Sums rather than averages, because sums can be added across rows: 3 runs of 100 us and 1 of 500
// us give 800 / 4 = 200 us, while averaging the two averages gives 300. Check exec_count for 0
// before dividing.
struct QueryTotals {
  std::int64_t exec_count = 0;
  std::int64_t worker_us = 0;
  std::int64_t elapsed_us = 0;
  std::int64_t logical_reads = 0;
  friend bool operator==(const QueryTotals&, const QueryTotals&) = default;
};

// Carries no database, so a hash that ran in two databases cannot be told apart in the result.
struct QueryTopRow {
  std::string query_hash;
  QueryTotals totals;
  friend bool operator==(const QueryTopRow&, const QueryTopRow&) = default;
};

struct QueryHourRow {
  std::int64_t hour = 0;
  std::int64_t exec_count = 0;
  std::int64_t elapsed_us = 0;
  friend bool operator==(const QueryHourRow&, const QueryHourRow&) = default;
};

struct QueryStatsReport {
  // Having no value differs from totals that are all zero.
  std::optional<QueryTotals> legacy;
  std::vector<QueryTopRow> top;
  std::vector<QueryHourRow> by_hour;
  bool has_data = false;
};

struct FoldReport {
  std::uint64_t hours = 0;
  std::uint64_t rows = 0;
};

namespace query_stats {

// `seen_at` is one time for the whole batch, apart from the `ts` of each point.
StoreResult<std::uint64_t> write_query_stats(MetricsStore& store, std::span<const QueryStatPoint> points, std::int64_t seen_at);
StoreResult<std::set<std::string>> hashes_with_text(MetricsStore& store);
// An absent watermark comes back as no value, unlike ops::day_merge_watermark, which gives 0.
StoreResult<std::optional<std::int64_t>> hour_watermark(MetricsStore& store);
// A maintenance pass folds before it cuts by age, so that increments reach their hours before
// cut_query_stats can remove them.
StoreResult<FoldReport> fold_hours(MetricsStore& store, std::int64_t now, const StopPredicate& stop);
StoreResult<std::uint64_t> cut_query_stats(MetricsStore& store, std::int64_t now, const StopPredicate& stop);
StoreResult<QueryStatsReport> read_report(MetricsStore& store, std::int64_t from, std::int64_t to,
                                          const std::optional<std::string>& database);

}  // namespace query_stats
}  // namespace qel_metrics_store
