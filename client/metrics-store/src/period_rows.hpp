// Where a period read takes a series' rows from: the store, asked only for
// a stretch that a layer may still hold.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/series_read.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_metrics_store::period_rows {

// A point of a period read: the layer that gave it and the samples it holds.
// `settled` marks a bucket that misses time no finer layer still holds.
struct Piece {
  Layer layer = Layer::Raw;
  LayerPoint point;
  std::int64_t samples = 1;
  bool settled = false;
  // The times of a minute's or a five-minute bucket's first and last
  // sample, where its roll-up kept them (kNoTime where it did not).
  static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
  std::int64_t first_ts = kNoTime;
  std::int64_t last_ts = kNoTime;
  bool kept_times() const { return first_ts != kNoTime && last_ts != kNoTime; }
};

// One series' rows for a period read. A layer holds nothing before its
// oldest row (the cut by age took it), so a stretch there is answered
// without the store: a past period's read asks the finer layers at each
// edge and for each bucket read again.
class Source {
 public:
  Source(MetricsStore& store, std::int64_t series_id, const series_read::LayerOldest& oldest)
      : store_(store), series_id_(series_id), oldest_(oldest) {}

  // Appends the layer's rows over [start, end); whether it had any.
  StoreResult<bool> append(Layer layer, std::int64_t start, std::int64_t end, std::vector<Piece>& out) const;
  // Whether the layer holds any row over [start, end).
  StoreResult<bool> holds(Layer layer, std::int64_t start, std::int64_t end) const;

  MetricsStore& store() const { return store_; }
  std::int64_t series_id() const { return series_id_; }
  const series_read::LayerOldest& oldest() const { return oldest_; }

 private:
  bool none_before(Layer layer, std::int64_t end) const {
    const auto& low = oldest_[static_cast<std::size_t>(layer)];
    return !low || *low >= end;
  }

  MetricsStore& store_;
  std::int64_t series_id_;
  series_read::LayerOldest oldest_;
};

}  // namespace qel_metrics_store::period_rows
