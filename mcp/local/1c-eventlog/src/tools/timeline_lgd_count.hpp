// The listed intervals of a SQLite log counted on several read-only
// connections at once, each interval by one query along the index on date.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/lgd.hpp"
#include "tools/timeline_lgd_fold.hpp"

namespace qel_eventlog_server::tools::timeline {

// The ticks of an interval's rows, both included.
struct IntervalTicks {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// An interval's counts, the database's error, or none: the interval was
// not counted because `stop` ended the counting or an earlier interval
// already decides the answer (an error, or a value the platform does not
// write).
using IntervalOutcome = std::optional<std::expected<IntervalCounts, format::lgd::LgdError>>;

// One outcome for each of `intervals`, which are taken in their order.
// `stop` is asked while SQLite reads, from several threads at once. The
// error is that of opening a connection or preparing its query.
std::expected<std::vector<IntervalOutcome>, format::lgd::LgdError> count_intervals_at_once(
    const std::string& database, const std::vector<IntervalTicks>& intervals, const FoldCodes& codes,
    const std::function<bool()>& stop);

}  // namespace qel_eventlog_server::tools::timeline
