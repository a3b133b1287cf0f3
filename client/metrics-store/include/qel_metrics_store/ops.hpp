// The day-merge watermark and the operations history's catch-up bookmark:
// the border between merged days and hours, and how far the merge may go.
#pragma once

#include <cstdint>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {

class MetricsStore;

namespace ops {

// Inside the caller's transaction. No bound is the largest 64-bit value.
StoreResult<std::int64_t> catch_up_bookmark(MetricsStore& store, std::int32_t offset);
// 0 when absent or not a number.
StoreResult<std::int64_t> day_merge_watermark(MetricsStore& store);
StoreResult<void> write_day_merge_marks(MetricsStore& store, std::int64_t watermark, std::int32_t offset);

}  // namespace ops
}  // namespace qel_metrics_store
