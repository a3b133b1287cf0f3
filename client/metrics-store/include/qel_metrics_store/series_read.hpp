// Readers of the four series layers: the series list, one series over a
// period from the layer that suits the step, spans, latest points.
#pragma once

#include <cstdint>
#include <optional>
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

struct SeriesRead {
  SeriesRow series;
  std::variant<std::vector<RawPoint>, std::vector<LayerPoint>> points;
  std::vector<Gap> gaps;
  std::int64_t step_s = 0;
};

struct SeriesSpan {
  std::int64_t first_ts = 0;
  std::int64_t last_ts = 0;
  std::int64_t step_s = 0;
  friend bool operator==(const SeriesSpan&, const SeriesSpan&) = default;
};

namespace series_read {

// The layer whose nominal step suits a requested step.
Layer layer_for_step(std::int64_t step);

StoreResult<std::vector<SeriesRow>> list_series(MetricsStore& store);
StoreResult<std::optional<SeriesRead>> read_series(MetricsStore& store, std::int64_t series_id, std::int64_t from,
                                                   std::int64_t to, std::int64_t step);
StoreResult<std::optional<SeriesSpan>> series_span(MetricsStore& store, std::int64_t series_id);
StoreResult<std::unordered_map<std::int64_t, SeriesSpan>> list_series_spans(MetricsStore& store);
StoreResult<std::optional<RawPoint>> latest_in_layer(MetricsStore& store, std::int64_t series_id, Layer layer,
                                                     std::int64_t from, std::int64_t to);
StoreResult<std::vector<RawPoint>> layer_values(MetricsStore& store, Layer layer, std::int64_t series_id, std::int64_t from,
                                                std::int64_t to);
StoreResult<std::optional<RawPoint>> latest_raw_by_name(MetricsStore& store, std::string_view name);
StoreResult<std::optional<double>> max_raw_since(MetricsStore& store, std::string_view name, std::int64_t since);
StoreResult<std::vector<std::string>> table_objects(MetricsStore& store, std::string_view table);

// Stretches without data between the sorted point times.
std::vector<Gap> find_gaps(const std::vector<std::int64_t>& times, std::int64_t from, std::int64_t to, std::int64_t step);

}  // namespace series_read
}  // namespace qel_metrics_store
