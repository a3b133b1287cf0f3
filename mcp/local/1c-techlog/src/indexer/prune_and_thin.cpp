/*
 * Runs the two housekeeping passes in order, each only when its bound is set, and copies what they
 * removed into the stats. Both share one stop check and report through report_prune, whose error
 * ends the work at once, so damage found while pruning keeps thinning from starting.
 */
#include "indexer/prune_and_thin.hpp"

#include <fmt/format.h>

#include "indexer/prune.hpp"
#include "indexer/thin.hpp"

namespace qel_techlog_server::indexer::prune {

std::expected<PruneFinished, JobError> prune_and_thin(const IndexContext& context,
                                                      const long_op::manager::CancelToken& token,
                                                      Connection& connection, const PruneBounds& bounds,
                                                      const StageCheck& pause, long_op::IndexStats& stats) {
  // Fixes the stage name, since the passes ask a check without arguments.
  const StopCheck stop = [&] { return pause(prune_stage); };
  if (bounds.prune_before) {
    const auto started = context.clock->steady_now();
    auto pass = delete_hour(connection, *bounds.prune_before, stop);
    // The label shows the bound as given, while delete_hour cuts it to the hour.
    auto removed = report_prune(context, fmt::format("prune below {}", local_time::text(*bounds.prune_before)),
                                elapsed_ms(context, started), pass);
    if (!removed) return std::unexpected(removed.error());
    stats.pruned_by_age_hours = removed->hours;
    stats.pruned_by_age_events = removed->events;
  }
  // Thinning comes second, so it spends no time on hours that pruning has just deleted.
  if (bounds.thin_before) {
    const auto started = context.clock->steady_now();
    auto pass = thin::thin_pass(connection, *bounds.thin_before, stop);
    auto removed = report_prune(
        context, fmt::format("thinning below {} (only important events stay)", local_time::text(*bounds.thin_before)),
        elapsed_ms(context, started), pass);
    if (!removed) return std::unexpected(removed.error());
    stats.thinned_hours = removed->hours;
    stats.thinned_events = removed->events;
  }
  // A stopped pass is no error here; the caller learns of a cancelled job from this flag.
  return PruneFinished{token.is_set()};
}

}  // namespace qel_techlog_server::indexer::prune
