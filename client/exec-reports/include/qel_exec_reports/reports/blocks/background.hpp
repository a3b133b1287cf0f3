// The background jobs block: jobs started, failed and their durations from
// the event-log series of the report's infobases.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/blocks/series.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/document.hpp"

namespace qel_exec_reports::reports::blocks::background {

struct JobsSeries {
  std::vector<SeriesPoints> started;
  std::vector<SeriesPoints> failed;
  std::vector<SeriesPoints> avg_seconds;
  std::vector<SeriesPoints> max_seconds;
};

struct JobsHour {
  std::int64_t ts = 0;
  double started = 0;
  double failed = 0;
  std::optional<double> avg_seconds;
  std::optional<double> max_seconds;
  friend bool operator==(const JobsHour&, const JobsHour&) = default;
};

struct JobsSummary {
  double started = 0;
  double failed = 0;
  std::optional<double> avg_seconds;
  std::optional<double> max_seconds;
};

qel_metrics_store::StoreResult<JobsSeries> jobs_series(qel_metrics_store::MetricsStore& store,
                                                       const SeriesCatalog& catalog,
                                                       const std::vector<std::string>& labels, std::int64_t from,
                                                       std::int64_t to);
// One record per hour over all infobases; the mean duration weighted by
// the jobs each infobase started in that hour.
std::vector<JobsHour> pair_by_base(const JobsSeries& series);
JobsSummary jobs_summary(const std::vector<JobsHour>& hours);
std::vector<TableColumn> jobs_columns(bool by_day);
TableRow jobs_row(std::string label, const std::vector<JobsHour>& hours, bool by_day);

// Rounded half away from zero; negative as 0, saturating.
std::uint64_t whole_count(double x);

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block);

}  // namespace qel_exec_reports::reports::blocks::background

namespace qel_exec_reports::reports::blocks::background::change {

// The failure share and the typical duration of the report period against
// the compare period, each judged against the eight weeks before the report.
qel_metrics_store::StoreResult<ReportChange> jobs_change(qel_metrics_store::MetricsStore& store,
                                                         const SeriesCatalog& catalog,
                                                         const std::vector<std::string>& labels, ReportPeriod period,
                                                         ReportPeriod compare, const std::vector<JobsHour>& hours,
                                                         std::int32_t offset);

}  // namespace qel_exec_reports::reports::blocks::background::change
