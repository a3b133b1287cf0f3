// Whether a measure changed between the report and the compare period,
// against its week-to-week wandering, and the Russian text of the verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/document.hpp"

namespace qel_exec_reports::reports::operations::compare {

enum class ComparisonMode : std::uint8_t { RelativePercent = 0, ApdexHundredths = 1, PercentPoints = 2 };

struct ChangeInput {
  std::vector<std::optional<double>> weekly;
  double current = 0;
  double previous = 0;
  std::uint64_t n_current = 0;
  std::uint64_t n_previous = 0;
  std::uint64_t jobs_current = 0;
  std::uint64_t jobs_previous = 0;
  std::set<std::string> rules_current;
  std::set<std::string> rules_previous;
};

struct Decision {
  ChangeVerdict verdict = ChangeVerdict::Same;
  std::optional<ChangeAmount> amount;
  std::optional<std::uint32_t> weeks;
  friend bool operator==(const Decision&, const Decision&) = default;
};

Decision decide(const ChangeInput& input, ComparisonMode mode);
// Median absolute deviation of the weekly values in the mode's unit.
double weekly_noise(const std::vector<double>& values, ComparisonMode mode);
ReportChange verdict_text(const ChangeInput& input, ComparisonMode mode);
// |A| hundredths as "0,05".
std::string apdex_amount_text(double amount);

}  // namespace qel_exec_reports::reports::operations::compare
