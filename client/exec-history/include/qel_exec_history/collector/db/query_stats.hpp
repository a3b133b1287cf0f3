// Five-minute growth of SQL Server's per-query counters, keyed by query hash
// and infobase label, with the statement text read once per new hash.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qel_exec_history/collector/db/counts.hpp"
#include "qel_exec_history/collector/db/poller.hpp"
#include "qel_metrics_store/query_stats.hpp"

namespace qel_exec_history::collector::db {

using qel_metrics_store::QueryStatPoint;
using qel_metrics_store::QueryTotals;

namespace query_stats {

// The label of statements outside the profile's databases.
inline constexpr std::string_view kOtherBases = "прочие";

using QueryKey = std::pair<std::string, std::string>;  // hash, base label
using TotalsMap = std::map<QueryKey, QueryTotals>;

struct QuerySnapshot {
  std::int64_t taken_at = 0;
  TotalsMap totals;
};

struct QueryDelta {
  std::string query_hash;
  std::string base;
  std::int64_t exec_count = 0;
  std::int64_t worker_us = 0;
  std::int64_t elapsed_us = 0;
  std::int64_t logical_reads = 0;
  friend bool operator==(const QueryDelta&, const QueryDelta&) = default;
};

struct QueryDiff {
  std::vector<QueryDelta> grown;
  std::vector<QueryKey> reset;
  std::size_t fresh = 0;
};

QueryDiff diff(const TotalsMap& previous, const TotalsMap& current);

}  // namespace query_stats

struct QueryStatsState {
  std::optional<query_stats::QuerySnapshot> previous;
  BaseLabels labels;
  std::set<std::string> known_hashes;
  std::uint32_t failures = 0;
  bool warned = false;
  bool disabled = false;
};

struct QueryStatsOutcome {
  std::vector<QueryStatPoint> points;
  bool drop_connection = false;
};

namespace query_stats {

QueryStatsOutcome collect(QueryStatsState& state, DbPoller& poller, std::int64_t now);

}  // namespace query_stats
}  // namespace qel_exec_history::collector::db
