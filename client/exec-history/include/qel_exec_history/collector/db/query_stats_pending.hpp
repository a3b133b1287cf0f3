// Query-statistics points the store refused, kept for the next step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/query_stats.hpp"

namespace qel_exec_history::collector::db::query_stats {

class PendingPoints {
 public:
  // The store's five-minute write, as the caller reaches it.
  using Write = std::function<qel_metrics_store::StoreResult<std::uint64_t>(
      std::span<const qel_metrics_store::QueryStatPoint>, std::int64_t now)>;

  // Four full portions: twenty minutes of a store that stays busy.
  static constexpr std::size_t kLimit = 800;
  // The store writes one transaction per group of this many points.
  static constexpr std::size_t kGroup = 16;

  // Queues a new portion behind what still waits; beyond the limit the
  // oldest points go, with a warning.
  void add(std::vector<qel_metrics_store::QueryStatPoint> portion);

  // Writes what waits, one group per store call: the store keeps a group
  // whole or not at all, so a refused group and those after it stay queued
  // and nothing is counted twice. Returns the points written.
  qel_metrics_store::StoreResult<std::size_t> write(const Write& write, std::int64_t now);

  std::size_t size() const { return points_.size(); }

 private:
  std::deque<qel_metrics_store::QueryStatPoint> points_;
};

}  // namespace qel_exec_history::collector::db::query_stats
