// The first and last points of a series as the layers keep them.
#pragma once

#include <cstdint>
#include <optional>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/series_read.hpp"

namespace qel_metrics_store {

class MetricsStore;

namespace point_span {

// A bucket's time is its start, not a point's: where a finer layer holds
// points inside the earliest or latest bucket, the finest of them names the
// moment. A bucket older than anything finer keeps its start, the nearest the
// store still comes. `step_s` is the finest layer's step.
StoreResult<std::optional<SeriesSpan>> series_points(MetricsStore& store, std::int64_t series_id);

}  // namespace point_span
}  // namespace qel_metrics_store
