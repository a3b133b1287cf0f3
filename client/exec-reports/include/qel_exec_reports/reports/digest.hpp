// The digest form of a report for the assistant's reports server: members
// added to a name-ordered object, without passport facts, active-user
// counts, series references, tables or gap lists.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_reports/metrics/series_points.hpp"
#include "qel_exec_reports/reports/document.hpp"

namespace qel_exec_reports::reports {

// The coverage figures of a block: none for a block without a source.
struct DigestCoverage {
  std::uint8_t percent = 0;
  std::uint64_t gaps = 0;
};

struct DigestBlock {
  const ReportBlock& block;
  std::optional<DigestCoverage> coverage;
};

void serialize_change_marks(qel_base::json::Value& object, const std::optional<std::vector<metrics::MomentRow>>& marks);
void serialize_compare(qel_base::json::Value& object, const std::optional<ReportCompare>& compare);
void serialize_passport(qel_base::json::Value& object, const std::optional<Passport>& passport);
void serialize_block(qel_base::json::Value& object, const std::vector<DigestBlock>& blocks);
void serialize_period(qel_base::json::Value& object, ReportPeriod period);
void serialize_readiness(qel_base::json::Value& object, const Readiness& readiness);

}  // namespace qel_exec_reports::reports
