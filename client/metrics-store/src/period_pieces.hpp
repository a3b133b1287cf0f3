// A period read as its pieces: each point with the layer that gave it and
// the samples it holds, buckets that miss time read again from the finer
// layers that still hold them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "period_rows.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_metrics_store::period_pieces {

// A period's points in time order, their runs of layers, per point the
// samples it holds and the seconds of its step its samples leave uncovered
// (empty when none does).
struct PeriodPoints {
  std::vector<LayerPoint> points;
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> samples;
  std::vector<LayerRun> runs;
  std::vector<std::int64_t> missing;
  // The series' sampling step (series_read::SeriesRead::sample_step_s).
  std::int64_t sample_step_s = 0;
  // With a level, the time the period stood beyond it (period_beyond).
  std::int64_t beyond_s = 0;
  // Per point, its samples' stretch where its bucket kept it (empty when
  // none did), and whether it is a bucket reaching past `from` or `to`,
  // which gives the period no figure (empty when none is).
  std::vector<SampleSpan> spans;
  std::vector<bool> edges;
};

// Whether a point of `layer` at `ts` is a bucket reaching past [from, to).
inline bool reaches_past(Layer layer, std::int64_t ts, std::int64_t from, std::int64_t to) {
  return layer != Layer::Raw && (ts < from || series_read::after_bucket(ts, layer, to) > to);
}

// [from, to) from `coarsest` down to raw as series_read::walk_layers reads
// it, with each bucket inside the period that misses samples replaced by the
// finer layers' points where they still hold its stretch; with a `level`,
// the time the period stood beyond it.
// `source` gives the series' rows.
StoreResult<PeriodPoints> read(const period_rows::Source& source, Layer coarsest, std::int64_t from, std::int64_t to,
                               std::optional<series_read::Level> level = std::nullopt);

}  // namespace qel_metrics_store::period_pieces
