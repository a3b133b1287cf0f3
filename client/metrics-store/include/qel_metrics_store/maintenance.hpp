// One maintenance pass: roll-ups, folds and merges first, then the cuts by
// age, the moment trims, the ceilings and the WAL checkpoint.
#pragma once

#include <cstdint>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/rollup.hpp"
#include "qel_metrics_store/size_limit.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct MaintenanceReport {
  RollupReport rollup;
  std::uint64_t points_by_age = 0;
  std::uint64_t points_by_size = 0;
  std::uint64_t ops_by_age = 0;
  std::uint64_t ops_days_merged = 0;
  std::uint64_t ops_raw_by_size = 0;
  std::uint64_t ops_hours_by_size = 0;
  std::uint64_t moments = 0;
  std::uint64_t query_stats_by_age = 0;
  std::uint64_t query_stats_by_size = 0;
  std::uint64_t series_without_points = 0;
  std::uint64_t file_size_bytes = 0;
};

namespace maintenance {

// Kinds of moments that the reports show as change marks; the ceiling
// never trims them.
inline constexpr std::string_view kChangeKinds[] = {"settings_change",   "config_update",        "infobase_restore",
                                                    "platform_update",   "dbms_settings_change", "hardware_change",
                                                    "ops_rules_change"};

StoreResult<MaintenanceReport> run_maintenance(MetricsStore& store, std::int64_t now, const StopPredicate& stop);
void report_size_cut(const SizeCut& cut, MaintenanceReport& report);

}  // namespace maintenance
}  // namespace qel_metrics_store
