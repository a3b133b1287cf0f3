// How the number of active users changed between the report period and the
// compare period, with the warning the comparison carries when it changed
// by more than a tenth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qel_exec_reports/reports/build.hpp"

namespace qel_exec_reports::reports::build {

struct PeakActiveUsers {
  bool has_hours = false;
  std::uint32_t users = 0;
};
qel_metrics_store::StoreResult<PeakActiveUsers> peak_active_users(qel_metrics_store::MetricsStore& store,
                                                                  const blocks::SeriesCatalog& catalog,
                                                                  const std::vector<std::string>& labels,
                                                                  ReportPeriod period);

struct UsersChange {
  std::optional<std::uint32_t> active_users;
  std::optional<std::uint32_t> compare_active_users;
  std::optional<std::string> users_note;
  ReportPeriod compare;
};
qel_metrics_store::StoreResult<UsersChange> users_change_sentence(const BlockArgs& args, ReportPeriod compare);

}  // namespace qel_exec_reports::reports::build
