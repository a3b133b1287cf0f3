// Series registration and the writes of raw points and pre-aggregated
// buckets, each in short BEGIN IMMEDIATE transactions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "qel_metrics_store/error.hpp"

struct sqlite3;

namespace qel_metrics_store {

class MetricsStore;

struct Point {
  std::int64_t series_id = 0;
  std::int64_t ts = 0;
  double value = 0;
};

struct SeriesBucket {
  std::int64_t series_id = 0;
  std::int64_t ts = 0;
  double min_value = 0;
  double avg_value = 0;
  double max_value = 0;
  std::int64_t sample_count = 0;
};

// The series layers, finest first.
enum class Layer : std::uint8_t { Raw = 0, Minute = 1, FiveMinute = 2, Hour = 3 };

std::string_view table_of(Layer layer);

// Inline: a period read asks them for every point it reads.
constexpr std::int64_t width_of(Layer layer) {
  switch (layer) {
    case Layer::Raw: return 10;
    case Layer::Minute: return 60;
    case Layer::FiveMinute: return 300;
    case Layer::Hour: return 3600;
  }
  return 10;
}

// Floor of `t` to a multiple of `width`, rounding towards minus infinity.
constexpr std::int64_t bucket_start(std::int64_t t, std::int64_t width) {
  const std::int64_t q = t / width;
  return (t % width != 0 && t < 0 ? q - 1 : q) * width;
}

StoreResult<std::int64_t> ensure_series(MetricsStore& store, std::string_view name, std::string_view unit,
                                        std::string_view source);
StoreResult<void> write_points(MetricsStore& store, std::span<const Point> points, std::int64_t now);
StoreResult<void> write_buckets(MetricsStore& store, Layer layer, std::span<const SeriesBucket> buckets);

// The watermark of a roll-up layer (1 to 3); 0 when absent or not a number.
StoreResult<std::int64_t> read_rollup_watermark(MetricsStore& store, Layer layer);
StoreResult<void> write_rollup_watermark(MetricsStore& store, Layer layer, std::int64_t value);

}  // namespace qel_metrics_store
