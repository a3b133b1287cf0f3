// Small pieces the block builders share: the order of heavy hours and days,
// filters over operation keys, sums over hours of the day, event-log totals
// per infobase and the event-log series keys of a report.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qel_exec_reports/reports/document.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::reports {

namespace blocks::peaks {

struct CalendarDay {
  std::int32_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

struct HeavyRecord {
  std::optional<double> median_ratio;
  std::optional<double> p95_ratio;
  std::variant<std::int64_t, CalendarDay> time;  // an hour's start, or a day
};

// Heavier first in the IEEE total order of the weights, then earlier.
bool heavier_first(const HeavyRecord& a, const HeavyRecord& b);
// The candidate only when it has a ratio, weighs above 0 and strictly more.
const HeavyRecord& heavier_of(const HeavyRecord& current, const HeavyRecord& candidate);

}  // namespace blocks::peaks

namespace operations {

using KeyEntry = qel_metrics_store::OperationKeyEntry;

KeyFilter report_rows_with(std::vector<std::string> labels, bool bsp, KeyFilter more);
KeyFilter report_rows_of(std::vector<std::string> labels, bool bsp);
KeyFilter report_techlog_rows(std::vector<std::string> labels);
KeyFilter rows_of_kind(OperationKind kind);
KeyFilter report_techlog_rows_known_kind(std::vector<std::string> labels);
KeyFilter report_techlog_user_rows(std::vector<std::string> labels);
KeyFilter report_techlog_work_rows(std::vector<std::string> labels);
KeyFilter key_in_set(std::set<OperationIdentity> keys);

}  // namespace operations

namespace block {
TableColumn sessions_column(std::string id, std::string title);
}  // namespace block

namespace blocks::background {

struct HourSetPoint {
  std::int64_t ts = 0;
  double value = 0;
  std::optional<double> second;
};

// (the second values of the points in the hours, the sum of their values).
std::pair<std::vector<double>, double> sum_in_hours(const std::vector<HourSetPoint>& points, std::int64_t offset,
                                                    const std::set<int>& hours);

}  // namespace blocks::background

namespace build {

// eventlog.‹label›.‹field› for each label, in order.
std::vector<std::string> eventlog_keys(const std::vector<std::string>& labels, std::string_view field);

// The total of the field's hourly points per infobase label; infobases
// without such a series or points have no entry.
qel_metrics_store::StoreResult<std::map<std::string, double>> eventlog_field_by_base(qel_metrics_store::MetricsStore& store,
                                                                                     const std::vector<std::string>& labels,
                                                                                     ReportPeriod period,
                                                                                     std::string_view field);

}  // namespace build

}  // namespace qel_exec_reports::reports
