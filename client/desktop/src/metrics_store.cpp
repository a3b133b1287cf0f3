/*
 * Builds the limits of the desktop's metrics store and opens it through the collector's holder. A
 * store that can't be opened or read doesn't stop the caller: it is logged, and a failed open also
 * gives its text back.
 */
#include "qel_desktop/metrics_store.hpp"

#include "qel_observability/log.hpp"

namespace qel_desktop {

qel_metrics_store::StoreConfig desktop_store_options() {
  qel_metrics_store::StoreConfig options;
  // 1'209'600 seconds are 14 days.
  options.ops_hours_keep = std::chrono::seconds(1'209'600);
  options.write_budget = std::chrono::milliseconds(250);
  options.handoff_wait = std::chrono::milliseconds(20);
  // 500 MiB for the whole; the raw limit below is 200 MiB.
  options.size_limit_bytes = 524'288'000;
  options.ops_raw_limit_bytes = 209'715'200;
  options.max_moments = 50'000;
  options.cleanup_batch_rows = 1'000;
  // Only the collector program writes as the service.
  options.role = qel_metrics_store::WriterRole::Client;
  return options;
}

CommandsStore open_commands_metrics_store(const std::filesystem::path& path, std::shared_ptr<qel_platform::Clock> clock) {
  auto holder = qel_executor::collector::update::StoreHolder::open(path, desktop_store_options(), std::move(clock));
  if (!holder) {
    auto failure = qel_metrics_store::to_string(holder.error());
    qel_observability::warn("qel_desktop_lib::startup", "metrics store unavailable, qel/metrics.* handlers disabled",
                            {{"path", path.string()}, {"error", failure}});
    // No holder, only the reason. An unreadable store further down still returns its holder,
    // without a failure text.
    return {nullptr, std::move(failure)};
  }
  if (auto reason = (*holder)->look().unreadable) {
    qel_observability::warn("qel_desktop_lib::startup", "metrics store unreadable, its readers answer why",
                            {{"path", path.string()}, {"error", *reason}});
  }
  return {std::move(*holder), std::nullopt};
}

}  // namespace qel_desktop
