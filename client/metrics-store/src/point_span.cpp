#include "qel_metrics_store/point_span.hpp"

#include <fmt/format.h>

#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "sql.hpp"

namespace qel_metrics_store::point_span {

StoreResult<std::optional<SeriesSpan>> series_points(MetricsStore& store, std::int64_t series_id) {
  std::optional<SeriesSpan> span;
  // Finest first. MIN and MAX each alone are one seek of the key's index;
  // together they would read every row of the series.
  for (const Layer layer : {Layer::Raw, Layer::Minute, Layer::FiveMinute, Layer::Hour}) {
    auto low = sql::cached_int(store.statements(), fmt::format("SELECT MIN(ts) FROM {} WHERE series_id = ?1", table_of(layer)),
                               {series_id});
    if (!low) return std::unexpected(std::move(low.error()));
    if (!*low) continue;
    auto high = sql::cached_int(store.statements(), fmt::format("SELECT MAX(ts) FROM {} WHERE series_id = ?1", table_of(layer)),
                                {series_id});
    if (!high) return std::unexpected(std::move(high.error()));
    const std::int64_t last = high->value_or(**low);
    if (!span) {
      span = SeriesSpan{**low, last, width_of(layer)};
      continue;
    }
    // Only a bucket that ended before the finer layers' first point holds
    // older points; one that reaches past it holds that same point.
    std::int64_t before = 0;
    if (**low < span->first_ts && (__builtin_sub_overflow(span->first_ts, **low, &before) || before >= width_of(layer))) {
      span->first_ts = **low;
    }
    if (last > span->last_ts) span->last_ts = last;
  }
  return span;
}

}  // namespace qel_metrics_store::point_span
