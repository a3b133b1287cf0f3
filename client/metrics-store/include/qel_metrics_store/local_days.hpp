// Local days of the store's UTC offset, whose boundaries are local midnights
// rounded up to a whole UTC hour, so that a day is made of whole hours.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/rollup.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct DayRange {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  std::int32_t offset_s = 0;
  friend bool operator==(const DayRange&, const DayRange&) = default;
};

namespace ops_merge {

// The machine's offset east of UTC at this instant.
std::int32_t machine_utc_offset();
// The configured offset of the store, else the machine's.
std::int32_t store_utc_offset(const MetricsStore& store);

std::int64_t local_day_start(std::int64_t t, std::int32_t offset);
std::int64_t next_day_boundary(std::int64_t t, std::int32_t offset);
// The span of the day record that begins at the watermark or at the day of
// `first_hour`; a remainder under 12 hours joins the following day.
DayRange day_range(std::int32_t offset, std::int64_t watermark, std::int64_t first_hour);
// b0 < … < b8: eight weeks of seven local days ending at the day of `t`.
std::array<std::int64_t, 9> local_week_bounds(const MetricsStore& store, std::int64_t t);

}  // namespace ops_merge
}  // namespace qel_metrics_store

namespace qel_metrics_store::ops_merge {

struct DayFingerprint {
  std::int64_t count = 0;
  std::optional<std::int64_t> max_id;
  double total_op_count = 0;
  double total_sum_us = 0;
  friend bool operator==(const DayFingerprint&, const DayFingerprint&) = default;
};

// Inside the caller's transaction: a summary of the hours in [start, end).
StoreResult<DayFingerprint> day_fingerprint(MetricsStore& store, std::int64_t start, std::int64_t end);

// Folds the complete local days before `until` (and before the history's
// bookmark) into ops_1d; returns the day rows written. A failure is logged
// and returned, so that a busy file is retried by the caller; the rows
// committed before it stay and the unmerged hours are kept.
StoreResult<std::uint64_t> merge_days(MetricsStore& store, std::int64_t until, const StopPredicate& stop_requested);

}  // namespace qel_metrics_store::ops_merge
