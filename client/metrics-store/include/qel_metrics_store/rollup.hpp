// Condenses raw points into minute, five-minute and hour buckets, up to ten
// thousand buckets of each series a pass and eight series a transaction,
// behind per-layer watermarks; a minute and a five-minute bucket keep their
// first and last sample times and their samples beyond the norm in force.
#pragma once

#include <cstdint>
#include <functional>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {

class MetricsStore;

// Answers true once the owner of a long operation wants it to stop.
using StopPredicate = std::function<bool()>;

struct RollupReport {
  std::uint64_t minute_buckets = 0;
  std::uint64_t five_minute_buckets = 0;
  std::uint64_t hour_buckets = 0;
  friend bool operator==(const RollupReport&, const RollupReport&) = default;
};

namespace rollup {

StoreResult<RollupReport> run(MetricsStore& store, std::int64_t now, const StopPredicate& stop);

}  // namespace rollup
}  // namespace qel_metrics_store
