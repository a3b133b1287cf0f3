// The infobases of one server side by side: each one's usual and peak
// sessions, share of the server's sessions, event-log errors and failed
// jobs, and the share of each by hour of the day.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_metrics_store/error.hpp"

namespace qel_exec_reports::reports::blocks::passport {

struct SessionHour {
  std::int64_t ts = 0;
  double total = 0;
  std::map<std::string, double> by_label;
};

// 100·S/T over the hours with a value of the label; none without one or
// when the server total is not above 0.
std::optional<double> session_share(const std::vector<SessionHour>& hours, const std::string& label);

// None for no infobases.
qel_metrics_store::StoreResult<std::optional<InfobasesView>> infobases_view(qel_metrics_store::MetricsStore& store,
                                                                            const SeriesCatalog& catalog,
                                                                            const std::vector<build::SelectedInfobase>& infobases,
                                                                            std::int32_t day_utc_offset_s, ReportPeriod period);

}  // namespace qel_exec_reports::reports::blocks::passport
