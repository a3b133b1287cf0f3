// The users block: concurrent 1C sessions per hour from the cluster series
// (or the event-log estimate where those are missing) and what the human
// operations of the tech log say about the people who worked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/blocks/series.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/operations.hpp"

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

struct ClusterSessions {
  std::optional<double> usual;
  std::optional<double> peak;
  std::optional<std::string> series_ref;
  bool has_hours = false;
  bool estimated = false;
};
// The usual and peak concurrent sessions of one infobase, from the cluster
// or, where it shows nothing, the event-log estimate.
qel_metrics_store::StoreResult<ClusterSessions> cluster_sessions(qel_metrics_store::MetricsStore& store,
                                                                 const SeriesCatalog& catalog, const std::string& label,
                                                                 ReportPeriod period);
// The same from the infobase's cluster and estimate series already read.
ClusterSessions sessions_of(const std::vector<SeriesPoints>& cluster, const std::vector<SeriesPoints>& estimate, ReportPeriod period);

// Per hour, the sum over the infobases of their techlog active-users means.
qel_metrics_store::StoreResult<std::map<std::int64_t, double>> active_users_by_base(qel_metrics_store::MetricsStore& store,
                                                                                   const SeriesCatalog& catalog,
                                                                                   const std::vector<std::string>& labels,
                                                                                   std::int64_t from, std::int64_t to);

// The operations half: human operations of the period, their APDEX, its
// change against the compare period and the tables.
struct OperationsHalf {
  std::optional<std::string> norm;
  std::optional<std::string> note;
  std::optional<ReportChange> change;
  std::vector<ReportTable> tables;
  bool has_operations = false;
};

struct ServerApdex {
  double value = 0;
  std::uint64_t executions = 0;
};
// Satisfied plus half the tolerating over all the targeted executions.
std::optional<ServerApdex> server_apdex(std::span<const operations::OperationSummary> operations);
// The rules versions of the human operations of the report's infobases.
qel_metrics_store::StoreResult<std::set<std::string>> rules_versions(const build::BlockArgs& args, ReportPeriod period);
// Operation time by bands of five active users (1–5, 6–10, …); none without a band.
std::optional<ReportTable> users_band_table(const std::map<std::int64_t, qel_metrics_store::Sketch>& hours,
                                            const std::map<std::int64_t, double>& active_users, bool several_infobases);

qel_metrics_store::StoreResult<OperationsHalf> operations_half(const build::BlockArgs& args,
                                                               const std::map<std::int64_t, double>& active_users);

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block);

}  // namespace qel_exec_reports::reports::blocks::users
