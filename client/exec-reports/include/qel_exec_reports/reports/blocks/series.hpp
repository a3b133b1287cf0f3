// Hourly series as the blocks read them, through one catalogue lookup, and
// the hour coverage of a block.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_metrics_store/series_read.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::reports::blocks {

struct SeriesPoints {
  std::string key;
  std::vector<qel_metrics_store::LayerPoint> points;
  std::int64_t series_id = 0;
  std::vector<qel_metrics_store::Gap> gaps;  // of the period read, after its first point
  std::int64_t recorded_from = 0;            // that first point, within the period
};

// Series name to id; of two sources with one name the later one wins.
using SeriesCatalog = std::map<std::string, std::int64_t, std::less<>>;

qel_metrics_store::StoreResult<SeriesCatalog> read_catalog(qel_metrics_store::MetricsStore& store);

// The hour points of each key the catalogue knows, in key order, from the
// period read folded into hours; a key with no point in [from, to) still
// gives an entry.
qel_metrics_store::StoreResult<std::vector<SeriesPoints>> read_hourly_points(qel_metrics_store::MetricsStore& store,
                                                                            const SeriesCatalog& catalog,
                                                                            const std::vector<std::string>& keys,
                                                                            std::int64_t from, std::int64_t to);

// Every point time of every series, series by series.
std::vector<std::int64_t> point_times(std::span<const SeriesPoints> series);

// Sorted by IEEE total order; none for an empty list.
std::optional<double> median(std::vector<double> values);

// "qel-metrics:{id}:{from}:{to}:3600" of each series that has a point.
std::vector<std::string> series_ref_texts(std::span<const SeriesPoints> series, std::int64_t from, std::int64_t to);

}  // namespace qel_exec_reports::reports::blocks

namespace qel_exec_reports::reports::block {

struct HourRun {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool has_data = false;
  friend bool operator==(const HourRun&, const HourRun&) = default;
};

// Runs of hours with and without data from the hour of `first` to that of
// `last`; empty past 400 days.
std::vector<HourRun> hour_runs(std::int64_t first, std::int64_t last, std::span<const std::int64_t> times);
// The whole hours of [from, to) without data.
std::vector<CoverageGap> coverage_gaps(std::int64_t from, std::int64_t to, std::span<const std::int64_t> times);
// The stretches of [from, to) that lie in a gap of every series read: where
// none of a block's series has a point. All of it without a series.
std::vector<CoverageGap> common_gaps(std::int64_t from, std::int64_t to,
                                     std::span<const std::span<const qel_metrics_store::Gap>> reads);
// One series' period read for a block's coverage: its gaps after its first
// point and where, within the period, that point lies (`to` for a series
// without points).
struct RecordedGaps {
  std::span<const qel_metrics_store::Gap> gaps;
  std::int64_t recorded_from = 0;
};
// A block's coverage: where none of its series has a point after the first
// of them began recording, and that start. The stretch before it is the
// recording's start, no gap; without any point the whole period is one.
struct BlockCoverage {
  std::vector<CoverageGap> gaps;
  std::int64_t recorded_from = 0;
};
BlockCoverage recorded_coverage(std::int64_t from, std::int64_t to, std::span<const RecordedGaps> reads);
// recorded_coverage over the period reads of the series.
BlockCoverage series_gaps(std::int64_t from, std::int64_t to, std::span<const blocks::SeriesPoints> series);
// Sets a block's coverage: its gaps, and where its recording began when
// that lies inside the period.
void set_coverage(ReportBlock& block, std::int64_t from, const BlockCoverage& coverage);
// The time of [from, to) outside the gaps.
std::int64_t covered_seconds(std::int64_t from, std::int64_t to, std::span<const CoverageGap> gaps);

}  // namespace qel_exec_reports::reports::block
