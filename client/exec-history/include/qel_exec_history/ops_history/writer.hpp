// One hour of operation statistics into the metrics store: the hour records
// of every infobase, its active-users point, and a change of the grouping
// rules as a moment.
#pragma once

#include <cstdint>
#include <vector>

#include "qel_exec_history/infobase.hpp"
#include "qel_exec_history/ops_history/answer.hpp"
#include "qel_exec_history/ops_history/runner.hpp"

namespace qel_exec_history::ops_history {

struct WriteCounts {
  std::uint64_t hours = 1;
  std::uint64_t hour_records = 0;
  std::uint64_t raw_calls = 0;
  friend bool operator==(const WriteCounts&, const WriteCounts&) = default;
};

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::runner {

// Not one transaction: each batch, the rules check and the points commit on
// their own, and the caller repeats the whole call while the file is busy.
qel_metrics_store::StoreResult<WriteCounts> write_operations(OpsRunner& runner, const std::vector<InfobaseEntry>& bases,
                                                             const std::vector<Answer>& answers, std::int64_t hour,
                                                             bool replace_raw, bool check_rules);

// The rules-version check of one answer, in its own transaction.
qel_metrics_store::StoreResult<void> check_rules_version(qel_metrics_store::MetricsStore& store,
                                                         std::string_view version, std::int64_t hour);

}  // namespace qel_exec_history::ops_history::runner
