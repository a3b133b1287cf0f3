// The time a period read stood beyond a level, each stretch told by the
// finest layer that holds it.
#pragma once

#include <cstdint>

#include "period_pieces.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/series_read.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_metrics_store::period_beyond {

// Over [from, to): each point wholly beyond `level` counts its samples'
// sampling steps (so that a raw point before a missed sample counts as the
// bucket its roll-up makes of it), a bucket no more than its width nor than
// its part inside the period; a bucket inside the period lying across the
// level counts what the finest layers holding its stretch say of it.
// `oldest` is the series' oldest row of each layer.
StoreResult<std::int64_t> time_beyond(MetricsStore& store, std::int64_t series_id, const period_pieces::PeriodPoints& read,
                                      std::int64_t from, std::int64_t to, const series_read::Level& level,
                                      const series_read::LayerOldest& oldest);

}  // namespace qel_metrics_store::period_beyond
