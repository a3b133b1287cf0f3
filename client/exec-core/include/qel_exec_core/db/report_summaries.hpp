// The written conclusion of a report, one per infobase and period length, so
// that the reports screen shows it again after a restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::db::report_summaries {

struct NewReportSummary {
  std::string infobase;      // an infobase id or "all"
  std::int64_t period_days = 0;  // 7 for a week, 30 for a month
  std::int64_t period_from = 0;  // Unix seconds, included
  std::int64_t period_to = 0;    // Unix seconds, not included
  std::string summary;
  std::vector<std::string> paragraphs;
  std::optional<std::string> hardware_verdict;
  std::optional<std::string> skill_version;
};

struct ReportSummary {
  std::string infobase;
  std::int64_t period_days = 0;
  std::int64_t period_from = 0;
  std::int64_t period_to = 0;
  std::string summary;
  std::vector<std::string> paragraphs;
  std::optional<std::string> hardware_verdict;
  std::optional<std::string> skill_version;
  std::string created_at;  // "YYYY-MM-DDTHH:MM:SSZ"
  friend bool operator==(const ReportSummary&, const ReportSummary&) = default;
};

// Replaces the conclusion of the same infobase and period length, whatever
// its bounds.
DbResult<ReportSummary> insert(sqlite3* connection, const qel_platform::Clock& clock, const NewReportSummary& summary);
DbResult<std::optional<ReportSummary>> get(sqlite3* connection, std::string_view infobase, std::int64_t period_days);
// The newest conclusion written for exactly these bounds.
DbResult<std::optional<ReportSummary>> latest(sqlite3* connection, std::string_view infobase,
                                              std::int64_t period_from, std::int64_t period_to);

}  // namespace qel_exec_core::db::report_summaries
