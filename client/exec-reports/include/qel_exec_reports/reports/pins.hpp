// Pinning a report for saving: the series its blocks refer to, read once
// each, and the change marks of its periods.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_base/uuid.hpp"
#include "qel_exec_reports/metrics/series_points.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::reports {

namespace build {
qel_metrics_store::StoreResult<std::vector<metrics::MomentRow>> change_marks(qel_metrics_store::MetricsStore& store,
                                                                             const std::vector<ReportPeriod>& periods);
}  // namespace build

namespace saved::pins {

struct ParsedSeriesRef {
  std::int64_t series_id = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t step = 0;
  friend bool operator==(const ParsedSeriesRef&, const ParsedSeriesRef&) = default;
};

// Digits only, no sign or blank, within the signed 64-bit range.
std::optional<std::int64_t> parse_series_id(std::string_view text);
// "qel-metrics:id:from:to:step" with from < to and step > 0.
std::optional<ParsedSeriesRef> parse_series_ref(std::string_view text);

struct Pinned {
  std::vector<SavedChartSeries> chart_points;
  std::vector<metrics::MomentRow> change_marks;
};

qel_metrics_store::StoreResult<Pinned> pin_series(qel_metrics_store::MetricsStore& store, const ReportDocument& document,
                                                  ReportPeriod period, const std::optional<ReportPeriod>& compare,
                                                  const qel_base::Uuid& trace_id);

}  // namespace saved::pins

}  // namespace qel_exec_reports::reports
