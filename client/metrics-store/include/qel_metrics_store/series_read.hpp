// Readers of the four series layers: the series list, one series over a
// period from the layer that suits the step, spans, latest points.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/write.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct SeriesRow {
  std::int64_t id = 0;
  std::string name;
  std::string unit;
  std::string source;
  friend bool operator==(const SeriesRow&, const SeriesRow&) = default;
};

struct RawPoint {
  std::int64_t ts = 0;
  double value = 0;
  friend bool operator==(const RawPoint&, const RawPoint&) = default;
};

struct LayerPoint {
  std::int64_t ts = 0;
  double min_value = 0;
  double avg_value = 0;
  double max_value = 0;
  friend bool operator==(const LayerPoint&, const LayerPoint&) = default;
};

struct Gap {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const Gap&, const Gap&) = default;
};

// The stretch a bucket's samples lay in, from its first sample to the end
// of its last one's step; empty (to <= from) where its roll-up kept none.
struct SampleSpan {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool known() const { return to > from; }
  friend bool operator==(const SampleSpan&, const SampleSpan&) = default;
};

// A stretch of a read's points that one layer gave: how many points, in
// order, and the time each of them stands for (for raw points the series' own
// spacing, at least the raw layer's nominal step).
struct LayerRun {
  Layer layer = Layer::Raw;
  std::size_t points = 0;
  std::int64_t step_s = 0;
  friend bool operator==(const LayerRun&, const LayerRun&) = default;
};

struct SeriesRead {
  SeriesRow series;
  std::variant<std::vector<RawPoint>, std::vector<LayerPoint>> points;
  std::vector<Gap> gaps;
  std::int64_t step_s = 0;
  std::vector<LayerRun> runs;  // in the points' order; they add up to the points
  // Point by point, the seconds of its step that a bucket's samples leave
  // uncovered where no finer layer holds that stretch any more; empty when
  // every point is whole.
  std::vector<std::int64_t> missing;
  // After this time a stretch without points is still on its way (see
  // find_gaps): the read names no gap there.
  std::int64_t pending_from = std::numeric_limits<std::int64_t>::max();
  // Point by point, the seconds of the period it holds (see hold), and the
  // series' first point within the period: the stretch before it is where
  // the recording began, neither covered nor a gap.
  std::vector<std::int64_t> held;
  std::int64_t recorded_from = 0;
  // Point by point, the samples it holds (one a raw point). A mean weighs its
  // points by them, as a roll-up's bucket weighs its samples, so that no
  // roll-up moves a period's mean: a raw point before a missed sample holds
  // twice its step, while the bucket that replaces it counts it once.
  std::vector<std::int64_t> samples;
  // The series' sampling step: the raw points' spacing and what a whole
  // bucket's samples say of each layer's, the least of them, at least the
  // raw layer's step. A bucket of n samples stands for n such steps.
  std::int64_t sample_step_s = 0;
  // With a level, the time the period stood beyond it: each point wholly
  // beyond counts its samples' steps, and a bucket lying across it what the
  // finest layers still holding its stretch say.
  std::int64_t beyond_s = 0;
  // The seconds of the period held by buckets reaching past its start or
  // end where no finer layer holds that edge: they give no figure (no
  // point), but their samples' stretch covers the period.
  std::int64_t edge_held_s = 0;
};

// A period read folded into its hours, as reports read a series: each hour
// that holds points as one bucket (the least minimum, the mean of its points
// weighed by the samples each holds, the greatest maximum) with the seconds its
// points hold within the period, and the period read's gaps after the
// series' first point. `recorded_from` is that point, within the period: the
// stretch before it is the recording's start, not covered and no gap.
struct HourRead {
  SeriesRow series;
  std::vector<LayerPoint> hours;
  std::vector<std::int64_t> held;
  std::vector<Gap> gaps;
  std::int64_t recorded_from = 0;
};

struct SeriesSpan {
  std::int64_t first_ts = 0;
  std::int64_t last_ts = 0;
  std::int64_t step_s = 0;
  friend bool operator==(const SeriesSpan&, const SeriesSpan&) = default;
};

namespace series_read {

// The collector writes raw points in batches half a minute apart, later
// while the file is busy: the last minute before now may still be on its
// way, so a newest point is late only past this many seconds.
inline constexpr std::int64_t kWriteLag = 60;

// A stretch without samples is a gap from a minute on, in every layer: a
// missed sample or a bucket a few samples short is none.
inline constexpr std::int64_t kShortestGap = 60;

// A level a reader judges each point against (a norm): higher-is-worse
// series reach it from below, the others from above.
struct Level {
  double value = 0;
  bool higher_is_worse = true;
  bool reached_by(double v) const { return higher_is_worse ? v >= value : v <= value; }
};

// Each layer's oldest row of a series, raw first; none where the layer
// holds none.
using LayerOldest = std::array<std::optional<std::int64_t>, 4>;

// The layer whose nominal step suits a requested step.
Layer layer_for_step(std::int64_t step);

// Where the next finer layer's stretch of a period starts after a layer's
// newest bucket at `newest`: the bucket's end, or `to` past the end of time.
inline std::int64_t after_bucket(std::int64_t newest, Layer layer, std::int64_t to) {
  const std::int64_t width = width_of(layer);
  return newest > std::numeric_limits<std::int64_t>::max() - width ? to : newest + width;
}

// Reads a layer over [start, end) and answers the time of its newest row
// there, if it has one.
using LayerRead = std::function<StoreResult<std::optional<std::int64_t>>(Layer layer, std::int64_t start, std::int64_t end)>;

// Walks a period from the layer `coarsest` down to raw. A roll-up fills a
// layer only up to its watermark, so the newest stretch of a period lies in
// the finer layers alone; each finer layer is read from the end of the newest
// bucket the coarser ones gave, which covers the period to its end without
// counting a stretch twice. The end is the series' own rather than the
// layer's watermark: history imports write hour buckets directly, and a late
// point lowers a watermark below buckets that stay valid until rolled again.
// A period seldom starts or ends on a bucket of its layer: the stretches
// before its first whole bucket and after its last one are walked from the
// finer layers, and only where none of them holds one is the bucket lying
// across that end read, to cover its part by its samples' stretch: it gives
// the period no figure, since its samples may lie outside. So a full store
// covers the whole period, and what a past period reads does not change
// when a roll-up runs.
// Whether a layer holds any row over [start, end).
using LayerHolds = std::function<StoreResult<bool>(Layer layer, std::int64_t start, std::int64_t end)>;

// A bucket across an end stands for the period's part only where no finer
// layer holds any of the bucket's stretch (`holds`): where one does, the
// part inside the period has no points, as a minute's edge a few seconds
// before its next sample, and the bucket's samples lie outside.
StoreResult<void> walk_layers(Layer coarsest, std::int64_t from, std::int64_t to, const LayerRead& read,
                              const LayerHolds& holds);
// Whether `layer` holds any row of the series over [start, end).
StoreResult<bool> layer_holds(MetricsStore& store, std::int64_t series_id, Layer layer, std::int64_t start, std::int64_t end);

StoreResult<std::vector<SeriesRow>> list_series(MetricsStore& store);
StoreResult<std::optional<SeriesRead>> read_series(MetricsStore& store, std::int64_t series_id, std::int64_t from,
                                                   std::int64_t to, std::int64_t step);
// As read_series, with the period covered to its end: past the newest bucket
// of the step's layer come the finer layers' buckets and then raw points, a
// raw point as a bucket of one value. With a `level`, the time beyond it
// (SeriesRead::beyond_s), told as finely as the store still can.
StoreResult<std::optional<SeriesRead>> read_period(MetricsStore& store, std::int64_t series_id, std::int64_t from,
                                                   std::int64_t to, std::int64_t step,
                                                   std::optional<Level> level = std::nullopt);
// A span starts at the series' first point, whatever layer holds it: a
// bucket's time is its start, so where a finer layer still holds the oldest
// bucket's points, the oldest of those is the first.
// read_period by the hour, folded into hours (HourRead).
StoreResult<std::optional<HourRead>> read_hours(MetricsStore& store, std::int64_t series_id, std::int64_t from,
                                                std::int64_t to);
StoreResult<std::optional<SeriesSpan>> series_span(MetricsStore& store, std::int64_t series_id);
StoreResult<std::unordered_map<std::int64_t, SeriesSpan>> list_series_spans(MetricsStore& store);
StoreResult<std::optional<RawPoint>> latest_in_layer(MetricsStore& store, std::int64_t series_id, Layer layer,
                                                     std::int64_t from, std::int64_t to);

// A point of a period with the layer that holds it.
struct LayerValue {
  std::int64_t ts = 0;
  double value = 0;
  Layer layer = Layer::Raw;
};
// The newest point of a period [.., to) whose read ended with `last`, a
// point inside it: within that bucket each finer layer that still holds its
// stretch gives its newest row there, down to the raw samples. Each bucket
// searched lies inside the one before, so none reaches past the period, and
// the newest point is the same before and after a roll-up.
StoreResult<LayerValue> newest_point(MetricsStore& store, std::int64_t series_id, LayerValue last, std::int64_t to);
StoreResult<std::vector<RawPoint>> layer_values(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t from,
                                                std::int64_t to);
// The values of `layer` over [from, to) followed by those of the finer layers
// past its newest bucket (walk_layers); a bucket gives its mean, one
// reaching past the period none.
StoreResult<std::vector<RawPoint>> period_values(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t from,
                                                 std::int64_t to);
// The means of the buckets of `layer` over [from, to) that begin in the hour
// of day `hour`, the day local by `offset`: the same hour of many days
// without reading the others.
StoreResult<std::vector<RawPoint>> hour_of_day_values(MetricsStore& store, Layer layer, std::int64_t series_id,
                                                      std::int64_t from, std::int64_t to, std::int32_t offset,
                                                      std::int64_t hour);
StoreResult<std::optional<RawPoint>> latest_raw_by_name(MetricsStore& store, std::string_view name);
StoreResult<std::optional<double>> max_raw_since(MetricsStore& store, std::string_view name, std::int64_t since);
StoreResult<std::vector<std::string>> table_objects(MetricsStore& store, std::string_view table);

// The time each point of a read holds within [max(from, since), to) and the
// gaps there, in one walk so that the two always add up to the period less
// the stretch before `since` (the recording's start). A point holds its
// step from its own time (a bucket that misses samples the rest of it), and
// the space up to the next point, or to either end of the period, where that
// space is shorter than kShortestGap; a longer one is a gap. A stretch after
// the last point that reaches `pending_from` is still on its way: no gap,
// held up to now.
struct Holding {
  std::vector<std::int64_t> held;
  std::vector<Gap> gaps;
};
// A bucket whose samples' stretch is known (`spans`, point by point) holds
// that stretch, less what it still misses inside it.
Holding hold(const std::vector<std::int64_t>& times, const std::vector<LayerRun>& runs, std::int64_t from, std::int64_t to,
             std::int64_t since, std::int64_t pending_from, std::span<const std::int64_t> missing = {},
             std::span<const SampleSpan> spans = {});

// Stretches without data between the sorted point times.
std::vector<Gap> find_gaps(const std::vector<std::int64_t>& times, std::int64_t from, std::int64_t to, std::int64_t step);
// The gaps of hold over [from, to) from `from` on, the points in runs of
// layers. A stretch after a raw point newer than `pending_from` is no gap:
// raw points reach the store in batches. `missing` gives, point by point,
// the seconds of its step a bucket's samples do not cover
// (SeriesRead::missing).
std::vector<Gap> find_gaps(const std::vector<std::int64_t>& times, const std::vector<LayerRun>& runs, std::int64_t from,
                           std::int64_t to, std::int64_t pending_from, std::span<const std::int64_t> missing = {});

// The spacing of raw points: the median of their intervals, at least the raw
// layer's nominal step.
std::int64_t raw_spacing(const std::vector<std::int64_t>& times);

// The held time of hold over [since, to), `since` being the series' first
// point.
std::vector<std::int64_t> held_seconds(const std::vector<std::int64_t>& times, const std::vector<LayerRun>& runs,
                                       std::int64_t since, std::int64_t to, std::span<const std::int64_t> missing = {},
                                       std::int64_t pending_from = std::numeric_limits<std::int64_t>::max());

}  // namespace series_read
}  // namespace qel_metrics_store
