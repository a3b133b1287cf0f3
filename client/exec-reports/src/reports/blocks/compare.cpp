/*
 * Judges how one measure changed between two periods and words the result for a report.
 * verdict_text calls decide and turns its verdict and amount into a short Russian text with a
 * mark. decide first rules out input that cannot be compared, then sets the rounded change against
 * weekly_noise, the usual scatter of the weekly values. The ComparisonMode picks the unit, the
 * smallest threshold, the sample limits and the direction that counts as worse, so one mode has to
 * be passed through the whole chain.
 */
#include "qel_exec_reports/reports/blocks/compare.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/series.hpp"

namespace qel_exec_reports::reports::operations::compare {
namespace {

AmountUnit unit_of(ComparisonMode mode) {
  switch (mode) {
    case ComparisonMode::RelativePercent:
      return AmountUnit::Percent;
    case ComparisonMode::ApdexHundredths:
      return AmountUnit::ApdexHundredths;
    case ComparisonMode::PercentPoints:
      break;
  }
  return AmountUnit::PercentPoints;
}

double raw_amount(const ChangeInput& in, ComparisonMode mode) {
  switch (mode) {
    case ComparisonMode::RelativePercent:
      return (in.current - in.previous) / in.previous * 100;
    case ComparisonMode::ApdexHundredths:
      return (in.current - in.previous) * 100;
    case ComparisonMode::PercentPoints:
      break;
  }
  return in.current - in.previous;
}

std::string whole_text(double a) { return fmt::format("{:.0f}", std::fabs(a)); }

}  // namespace

// Takes the median distance from the median, so one odd week hardly moves it. Weeks of 100, 110,
// 120, 130 and 200 have median 120 and distances 20, 10, 0, 10, 80 with median 10, which is 8.3 %
// in relative mode. A median of zero or less gives no relative noise, and decide then falls back
// to its fixed threshold.
double weekly_noise(const std::vector<double>& values, ComparisonMode mode) {
  const double m = blocks::median(values).value_or(0);
  std::vector<double> deviations;
  for (const double v : values) deviations.push_back(std::fabs(v - m));
  const double d = blocks::median(deviations).value_or(0);
  switch (mode) {
    case ComparisonMode::RelativePercent:
      return m > 0 ? d / m * 100 : 0;
    case ComparisonMode::ApdexHundredths:
      return d * 100;
    case ComparisonMode::PercentPoints:
      break;
  }
  return d;
}

// The order of the checks sets which reason the reader sees: too few weeks is reported before too
// few executions, and both before changed rules.
Decision decide(const ChangeInput& in, ComparisonMode mode) {
  if (!std::isfinite(in.current) || !std::isfinite(in.previous)) return {ChangeVerdict::FewData, std::nullopt, std::nullopt};
  std::vector<double> weeks;
  for (const auto& w : in.weekly)
    if (w) weeks.push_back(*w);
  if (weeks.size() < 4) return {ChangeVerdict::ShortHistory, std::nullopt, static_cast<std::uint32_t>(weeks.size())};
  // Percentage points need 30 jobs in both periods and 5 errors in at least one of them: 2 errors
  // against 9 pass, 3 against 4 do not.
  const bool few = mode == ComparisonMode::PercentPoints
                       ? in.jobs_current < 30 || in.jobs_previous < 30 || (in.n_current < 5 && in.n_previous < 5)
                       : in.n_current < 30 || in.n_previous < 30;
  if (few) return {ChangeVerdict::FewData, std::nullopt, std::nullopt};
  if (in.rules_current != in.rules_previous) return {ChangeVerdict::RulesChanged, std::nullopt, std::nullopt};
  // Division by a zero previous value has no percentage, so growth from zero is Worse without an
  // amount, and the text is the mark alone.
  if (mode == ComparisonMode::RelativePercent && in.previous == 0) {
    if (in.current == 0) return {ChangeVerdict::Same, ChangeAmount{0, AmountUnit::Percent}, std::nullopt};
    return {ChangeVerdict::Worse, std::nullopt, std::nullopt};
  }
  const double noise = weekly_noise(weeks, mode);
  const double threshold = std::max(noise, mode == ComparisonMode::RelativePercent ? 5.0 : 2.0);
  // Adding zero turns a rounded -0 into 0. The verdict uses the rounded amount, so it agrees with
  // the number shown: with a threshold of 5, a rise of 5.4 % becomes 5 and is Same, while 5.5 %
  // becomes 6 and is Worse.
  const double a = std::round(raw_amount(in, mode)) + 0.0;
  // A change too large for a double is no measure to judge.
  if (!std::isfinite(a)) return {ChangeVerdict::FewData, std::nullopt, std::nullopt};
  const ChangeAmount amount{a, unit_of(mode)};
  // Rounding to six decimals removes floating-point dust: a noise of 6.9999999999 counts as 7, so
  // a change of 7 stays Same.
  if (std::round(threshold * 1e6) / 1e6 >= std::fabs(a)) return {ChangeVerdict::Same, amount, std::nullopt};
  // A lower APDEX is worse, while in the other modes growth is worse.
  const bool worse = mode == ComparisonMode::ApdexHundredths ? a < 0 : a > 0;
  return {worse ? ChangeVerdict::Worse : ChangeVerdict::Better, amount, std::nullopt};
}

std::string apdex_amount_text(double amount) {
  std::string text = fmt::format("{:.2f}", std::fabs(amount) / 100);
  std::ranges::replace(text, '.', ',');
  return text;
}

ReportChange verdict_text(const ChangeInput& in, ComparisonMode mode) {
  const auto d = decide(in, mode);
  ReportChange change{d.verdict, d.amount, ""};
  // The texts drop the sign of the amount, since the mark and word already tell the direction.
  const auto amount_text = [&](std::string_view mark) {
    if (!d.amount) return std::string(mark);
    switch (d.amount->unit) {
      case AmountUnit::Percent:
        return fmt::format("{} {} %", mark, whole_text(d.amount->value));
      case AmountUnit::ApdexHundredths:
        return fmt::format("{} на {}", mark, apdex_amount_text(d.amount->value));
      case AmountUnit::PercentPoints:
        return fmt::format("{} {} п.п.", mark, whole_text(d.amount->value));
      case AmountUnit::Hours:
        break;
    }
    return std::string(mark);
  };
  switch (d.verdict) {
    case ChangeVerdict::Worse:
      change.text = amount_text("▲ хуже");
      break;
    case ChangeVerdict::Better:
      change.text = amount_text("✓ лучше");
      break;
    case ChangeVerdict::Same:
      change.text = "≈ как было";
      break;
    case ChangeVerdict::FewData:
      // These branches repeat the limits of decide to name the cause, so change both together. The
      // smaller of the two counts is shown because it is the one that fell short.
      if (!std::isfinite(in.current) || !std::isfinite(in.previous))
        change.text = "мало данных";
      else if (mode == ComparisonMode::PercentPoints && (in.jobs_current < 30 || in.jobs_previous < 30))
        change.text = fmt::format("мало данных (заданий {})", std::min(in.jobs_current, in.jobs_previous));
      else if (mode == ComparisonMode::PercentPoints)
        change.text = fmt::format("мало данных (ошибок {} и {})", in.n_current, in.n_previous);
      else if (in.n_current < 30 || in.n_previous < 30)
        change.text = fmt::format("мало данных ({})", format::counted(std::min(in.n_current, in.n_previous), format::kExecutions));
      else
        change.text = "мало данных";
      break;
    case ChangeVerdict::ShortHistory:
      change.text = fmt::format("сравнение — после 4 недель сбора (есть {})", d.weeks.value_or(0));
      break;
    case ChangeVerdict::RulesChanged:
      change.text = "правила разбора сменились";
      break;
    default:
      break;
  }
  return change;
}

}  // namespace qel_exec_reports::reports::operations::compare
