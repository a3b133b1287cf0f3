// The operation vocabulary of the report: kinds, identities, which stored
// operation keys belong to a report, and the grouping-rules versions seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_reports/reports/document.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/ops_read.hpp"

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

// The rules versions of the tech-log operations in scope over the period
// and the compare period, each text once, in byte order.
qel_metrics_store::StoreResult<std::vector<std::string>> rules_versions(qel_metrics_store::MetricsStore& store,
                                                                        const std::vector<std::string>& labels,
                                                                        ReportPeriod period,
                                                                        const std::optional<ReportPeriod>& compare);

// An optional sign and digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

}  // namespace qel_exec_reports::reports::operations
