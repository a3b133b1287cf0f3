#include "grouping/operations_timing.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace qel_techlog_server::grouping::operations::timing {
namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool is_database_row(const OperationEvent& row) {
  return row.kind == OperationEventKind::DBMS || (row.kind == OperationEventKind::SDBL && !link::is_wrapper(row));
}

// Walking back from the last child, a database row that ended at or after
// the start of the rows already counted lies inside them (an SDBL query and
// the DBMS statement it ran) and adds nothing.
std::int64_t database_time(const run::RunContext& run, std::uint32_t call) {
  const auto children = run.links.children_of(call);
  std::int64_t sum = 0;
  std::optional<std::int64_t> front;
  for (auto i = children.size(); i-- > 0;) {
    const auto& row = run.rows[children[i]];
    if (!is_database_row(row)) continue;
    if (!front || row.end_us < *front) sum = saturating_add(sum, row.duration_us);
    front = std::min(front.value_or(event_start(row)), event_start(row));
  }
  return sum;
}

std::int64_t lock_time(const run::RunContext& run, std::uint32_t call) {
  std::int64_t sum = 0;
  for (const auto child : run.links.children_of(call)) {
    const auto& row = run.rows[child];
    if (row.kind == OperationEventKind::TLOCK) sum = saturating_add(sum, row.duration_us);
  }
  return sum;
}

}  // namespace

TimeSplit split_time(const run::RunContext& run) {
  std::int64_t database = 0;
  std::int64_t lock = 0;
  for (const auto call : run.run_calls) {
    database = saturating_add(database, database_time(run, call));
    lock = saturating_add(lock, lock_time(run, call));
  }
  // The true difference of two signed moments always fits the unsigned range.
  const std::uint64_t duration =
      run.end > run.start ? static_cast<std::uint64_t>(run.end) - static_cast<std::uint64_t>(run.start) : 0;
  TimeSplit split;
  split.sql_us = std::min(static_cast<std::uint64_t>(database), duration);
  split.lock_us = std::min(static_cast<std::uint64_t>(lock), duration - split.sql_us);
  split.code_us = duration - split.sql_us - split.lock_us;
  const auto db = static_cast<std::uint64_t>(database);
  split.clamped = db > duration || static_cast<std::uint64_t>(lock) > duration - db;
  return split;
}

}  // namespace qel_techlog_server::grouping::operations::timing
