// The operation vocabulary of the report: kinds, identities, which stored
// operation keys belong to a report, and the grouping-rules versions seen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_reports/reports/document.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/ops_read.hpp"
#include "qel_metrics_store/ops_report.hpp"
#include "qel_metrics_store/sketch.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::reports::operations {

std::optional<OperationKind> kind_from_str(std::string_view text);

struct OperationIdentity {
  std::string infobase;
  std::string operation;
  OperationKind kind = OperationKind::Other;
  friend auto operator<=>(const OperationIdentity&, const OperationIdentity&) = default;
};
std::optional<OperationIdentity> identity_of(const qel_metrics_store::OperationKeyEntry& key);

// The key's source is "bsp" (or "techlog" without `bsp`) and its infobase's
// label is one of the report's labels.
bool key_in_scope(const std::vector<std::string>& labels, bool bsp, const qel_metrics_store::OperationKeyEntry& key);

struct OperationSummary {
  std::optional<qel_metrics_store::TimeSplit> time_split;
  OperationIdentity identity;
  std::uint64_t target_us = 0;
  std::uint8_t target_origin = 255;  // none until targets are assigned
  qel_metrics_store::Sketch durations;
  std::set<std::int64_t> days;
  std::map<std::int64_t, qel_metrics_store::Sketch> day_sketches;
};

struct LoadedOperations {
  std::vector<OperationSummary> summaries;
  std::vector<std::int64_t> covered_hours;
  std::uint64_t hours_left_out = 0;
  std::map<std::int64_t, qel_metrics_store::Sketch> hour_sketches;
  std::map<std::int64_t, qel_metrics_store::Sketch> day_sketches;
  std::int64_t day_merge_boundary = 0;
  bool index_reached_period = false;
};

using KeyFilter = std::function<bool(const qel_metrics_store::OperationKeyEntry&)>;

struct OperationLoadRequest {
  ReportPeriod period;
  KeyFilter key_filter;
  qel_metrics_store::Breakdown detail = qel_metrics_store::Breakdown::None;
  bool bsp = false;
};

// One summary per infobase, operation and kind: keys that differ only in
// their rules version (or source) are merged.
std::vector<OperationSummary> fold_summaries(std::vector<qel_metrics_store::OperationRecord> records);

// The operations of the period in scope of the report's infobases.
qel_metrics_store::StoreResult<LoadedOperations> load_summaries(const qel_metrics_store::ops_report::Reader& read,
                                                                const std::vector<std::string>& labels,
                                                                const OperationLoadRequest& request);
qel_metrics_store::StoreResult<LoadedOperations> load_summaries(qel_metrics_store::MetricsStore& store,
                                                                const std::vector<std::string>& labels,
                                                                const OperationLoadRequest& request);

// The rules versions of the tech-log operations in scope over the period
// and the compare period, each text once, in byte order.
qel_metrics_store::StoreResult<std::vector<std::string>> rules_versions(qel_metrics_store::MetricsStore& store,
                                                                        const std::vector<std::string>& labels,
                                                                        ReportPeriod period,
                                                                        const std::optional<ReportPeriod>& compare);

// An optional sign and digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

}  // namespace qel_exec_reports::reports::operations
