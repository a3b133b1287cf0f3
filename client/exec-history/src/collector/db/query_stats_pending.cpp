/*
 * Holds query statistics points in memory until the store takes them. New points join at the back
 * and groups leave from the front, so the oldest are written first, and are the first to go when
 * the buffer passes kLimit.
 */
#include "qel_exec_history/collector/db/query_stats_pending.hpp"

#include <algorithm>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::collector::db::query_stats {

namespace {

namespace log = qel_observability;
constexpr std::string_view kQueryStatsPendingTarget = "qel::collector::db::query_stats";

}  // namespace

void PendingPoints::add(std::vector<qel_metrics_store::QueryStatPoint> portion) {
  for (auto& point : portion) points_.push_back(std::move(point));
  if (points_.size() <= kLimit) return;
  const std::size_t dropped = points_.size() - kLimit;
  points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(dropped));
  log::warn(kQueryStatsPendingTarget, "query stats points dropped: the store refused them too long", {{"count", dropped}});
}

qel_metrics_store::StoreResult<std::size_t> PendingPoints::write(const Write& write, std::int64_t now) {
  std::size_t written = 0;
  std::vector<qel_metrics_store::QueryStatPoint> group;
  while (!points_.empty()) {
    // Full groups go first and the remainder last; points_ is not empty here, so n is at least one
    // if kGroup is.
    const std::size_t n = std::min(kGroup, points_.size());
    group.assign(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(n));
    if (auto stored = write(group, now); !stored) {
      log::warn(kQueryStatsPendingTarget, "query stats points kept; written on the next step",
                {{"error", qel_exec_core::anonymizer::adapter_log_mask::mask_line(qel_metrics_store::to_string(stored.error()))}, {"pending", points_.size()}});
      // The failed group and those behind it stay queued, while groups stored earlier in this call
      // are already gone and are not repeated.
      return std::unexpected(std::move(stored.error()));
    }
    // Removal waits until the group is stored, so a refusal loses nothing.
    points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(n));
    written += n;
  }
  return written;
}

}  // namespace qel_exec_history::collector::db::query_stats
