// The sessions half of the users block: concurrent 1C sessions per hour
// from the cluster series, or the event-log estimate where those are missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/blocks/series.hpp"
#include "qel_exec_reports/reports/build.hpp"

namespace qel_exec_reports::reports::blocks::users {

struct HourlySum {
  std::int64_t ts = 0;
  double avg_sum = 0;
  double max_sum = 0;
  friend bool operator==(const HourlySum&, const HourlySum&) = default;
};

enum class SessionSource : std::uint8_t { Cluster, Estimate, None };

std::vector<HourlySum> hourly_sums(const std::vector<SeriesPoints>& series);

struct ChosenSessions {
  std::vector<HourlySum> sums;
  SessionSource source = SessionSource::None;
};
// Cluster counts when they show sessions, else the estimate, else whichever has hours.
ChosenSessions choose_sessions_source(const std::vector<SeriesPoints>& cluster, const std::vector<SeriesPoints>& estimate);

TableRow usual_peak_row(std::string label, const std::vector<HourlySum>& group);
std::vector<TableRow> rows_by_hour_of_day(const std::vector<HourlySum>& sums, std::int32_t offset);
ReportTable usual_and_peak(std::string title, std::string bucket_title, std::vector<TableRow> rows);
std::string join_texts(const std::optional<std::string>& first, const std::optional<std::string>& middle,
                       const std::optional<std::string>& last);

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block);

}  // namespace qel_exec_reports::reports::blocks::users
