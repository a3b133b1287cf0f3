/*
 * Compares background jobs in the report period with an earlier period and words the result. Two
 * questions are judged separately: the share of failed jobs, in percentage points, and the typical
 * duration, in relative percent. Both draw on the hourly records of the two periods and on eight
 * weekly values from the time before the report, which show the usual spread. The two decisions
 * are then merged into one verdict, one amount and a text of one or two parts.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "qel_exec_reports/reports/blocks/background.hpp"
#include "qel_exec_reports/reports/blocks/compare.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/records.hpp"

namespace qel_exec_reports::reports::blocks::background::change {
namespace {

namespace ms = qel_metrics_store;
namespace cmp = operations::compare;

// Stands for "no value" in the comparison input, where the current and previous figures are plain
// doubles.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 57 local days before the report: eight weeks and the day that anchors them.
constexpr std::int64_t kHistorySeconds = 57 * 86400;

struct WeekSlot {
  double started = 0;
  double failed = 0;
  std::vector<double> durations;
};

// Gives 0 to 23, or -1 when the local day cannot be worked out. Subtracting the start of the local
// day keeps the hour correct for times before the epoch too.
int local_hour(std::int64_t ts, std::int32_t offset) {
  const auto day = format::local_day(ts, offset);
  if (!day) return -1;
  return static_cast<int>((ts + offset - *day * 86400) / 3600);
}

// Spreads the history over eight seven-day slots counted back from the report's first local day,
// oldest first. If that day cannot be determined, all slots stay empty.
std::array<WeekSlot, 8> weekly_slots(const std::vector<JobsHour>& history, std::int64_t from, std::int32_t offset) {
  std::array<WeekSlot, 8> slots;
  const auto anchor = format::local_day(from, offset);
  if (!anchor) return slots;
  for (const auto& h : history) {
    const auto day = format::local_day(h.ts, offset);
    if (!day) continue;
    const std::int64_t d = *anchor - *day;
    // The anchor day itself is d = 0 and is left out, so the weekly values do not overlap the day
    // on which the report starts.
    if (d < 1 || d > 56) continue;
    // Days 1 to 7 before the anchor go to slot 7, days 8 to 14 to slot 6, and day 56 to 7 - 55 / 7
    // = 0.
    auto& slot = slots[static_cast<std::size_t>(7 - (d - 1) / 7)];
    slot.started += h.started;
    slot.failed += h.failed;
    if (h.avg_seconds) slot.durations.push_back(*h.avg_seconds);
  }
  return slots;
}

// Collects the local hours of day for which a duration was measured; hours with counts alone do
// not matter here.
std::set<int> duration_hours(const std::vector<JobsHour>& hours, std::int32_t offset) {
  std::vector<std::optional<std::int64_t>> times;
  for (const auto& h : hours)
    if (h.avg_seconds) times.push_back(h.ts);
  return hours_of_day(times, offset);
}

struct InHours {
  std::vector<double> durations;
  double started = 0;
};

// Takes durations and started jobs from the same hours, so the job count describes the sample
// behind the median.
InHours sum_in_hours(std::int32_t offset, const std::set<int>& common, const std::vector<JobsHour>& hours) {
  InHours out;
  for (const auto& h : hours) {
    if (!common.contains(local_hour(h.ts, offset))) continue;
    if (h.avg_seconds) out.durations.push_back(*h.avg_seconds);
    out.started += h.started;
  }
  return out;
}

double share(const JobsSummary& s) { return s.started > 0 ? s.failed / s.started * 100 : kNaN; }

// A lower rank wins when verdicts are merged: a change that was found outranks "same", and "same"
// outranks a lack of data.
int rank(ChangeVerdict v) {
  switch (v) {
    case ChangeVerdict::Worse:
      return 0;
    case ChangeVerdict::Better:
      return 1;
    case ChangeVerdict::Same:
      return 2;
    case ChangeVerdict::ShortHistory:
      return 3;
    case ChangeVerdict::FewData:
      return 4;
    default:
      return 5;
  }
}

// Used when neither measure produced a sentence of its own.
std::string fallback_text(ChangeVerdict verdict, const cmp::Decision& rs, const cmp::Decision& rd,
                          const cmp::ChangeInput& share_input, const JobsSummary& sp, const JobsSummary& sc) {
  switch (verdict) {
    case ChangeVerdict::Same:
      return "≈ как было";
    case ChangeVerdict::FewData:
      // The reasons are tested from general to specific: a period without jobs, then too few jobs,
      // then too few errors. The text names the first that applies.
      if (!(sp.started > 0 && sc.started > 0)) return "мало данных";
      if (share_input.jobs_current < 30 || share_input.jobs_previous < 30)
        return fmt::format("мало данных (заданий {})", std::min(share_input.jobs_current, share_input.jobs_previous));
      return fmt::format("мало данных (ошибок {} и {})", share_input.n_current, share_input.n_previous);
    case ChangeVerdict::ShortHistory:
      // Shows the larger week count of the two decisions, with an unknown one counted as zero.
      return fmt::format("сравнение — после 4 недель сбора (есть {})", std::max(rs.weeks.value_or(0), rd.weeks.value_or(0)));
    default:
      return "правила разбора сменились";
  }
}

}  // namespace

ms::StoreResult<ReportChange> jobs_change(ms::MetricsStore& store, const SeriesCatalog& catalog,
                                          const std::vector<std::string>& labels, ReportPeriod period,
                                          ReportPeriod compare, const std::vector<JobsHour>& hours, std::int32_t offset) {
  auto compare_series = jobs_series(store, catalog, labels, compare.from, compare.to);
  if (!compare_series) return std::unexpected(compare_series.error());
  const auto compare_hours = pair_by_base(*compare_series);
  // Clamps at the smallest 64-bit value, since the subtraction would overflow for a period that
  // starts close to it.
  const std::int64_t history_from =
      period.from < std::numeric_limits<std::int64_t>::min() + kHistorySeconds ? std::numeric_limits<std::int64_t>::min()
                                                                               : period.from - kHistorySeconds;
  // The history is read up to the start of the report period and paired the same way as the two
  // periods, so weekly values are comparable with them.
  auto history_series = jobs_series(store, catalog, labels, history_from, period.from);
  if (!history_series) return std::unexpected(history_series.error());
  const auto slots = weekly_slots(pair_by_base(*history_series), period.from, offset);

  const auto sp = jobs_summary(hours);
  const auto sc = jobs_summary(compare_hours);
  cmp::ChangeInput share_input;
  share_input.current = share(sp);
  share_input.previous = share(sc);
  // The sample size for the share is the number of failures; the job totals are passed separately.
  share_input.n_current = whole_count(sp.failed);
  share_input.n_previous = whole_count(sc.failed);
  share_input.jobs_current = whole_count(sp.started);
  share_input.jobs_previous = whole_count(sc.started);
  // A week without jobs keeps its place as an empty value rather than a share of zero, which would
  // look like a week free of errors.
  for (const auto& slot : slots)
    share_input.weekly.push_back(slot.started > 0 ? std::optional(slot.failed / slot.started * 100) : std::nullopt);

  // Durations are compared only at hours of day measured in both periods. If one covers 0 to 23
  // and the other 8 to 18, just 8 to 18 count, so night jobs present in one period cannot shift
  // its median.
  std::set<int> common;
  std::ranges::set_intersection(duration_hours(hours, offset), duration_hours(compare_hours, offset),
                                std::inserter(common, common.begin()));
  const auto now_in = sum_in_hours(offset, common, hours);
  const auto before_in = sum_in_hours(offset, common, compare_hours);
  cmp::ChangeInput duration_input;
  duration_input.current = median(now_in.durations).value_or(kNaN);
  duration_input.previous = median(before_in.durations).value_or(kNaN);
  duration_input.n_current = whole_count(now_in.started);
  duration_input.n_previous = whole_count(before_in.started);
  // Weekly medians use all hours of the week, not just the common ones.
  for (const auto& slot : slots) duration_input.weekly.push_back(median(slot.durations));

  const auto rs = cmp::decide(share_input, cmp::ComparisonMode::PercentPoints);
  const auto rd = cmp::decide(duration_input, cmp::ComparisonMode::RelativePercent);
  ReportChange change;
  // On equal rank the verdict of the failure share stands.
  change.verdict = rank(rd.verdict) < rank(rs.verdict) ? rd.verdict : rs.verdict;
  const bool share_moved = rs.verdict == ChangeVerdict::Worse || rs.verdict == ChangeVerdict::Better;
  change.amount = share_moved ? rs.amount : rd.amount;

  std::vector<std::string> parts;
  if (share_moved)
    parts.push_back(fmt::format("{}: {} % заданий против {} %",
                                rs.verdict == ChangeVerdict::Worse ? "▲ ошибок больше" : "✓ ошибок меньше",
                                format::one_decimal(share_input.current), format::one_decimal(share_input.previous)));
  // The sign is dropped from the amount because the words "faster" and "longer" already carry the
  // direction. A better verdict without an amount adds no part, while a worse one is still
  // reported without a figure.
  if (rd.verdict == ChangeVerdict::Better && rd.amount)
    parts.push_back(fmt::format("✓ задания идут быстрее на {} %", format::one_decimal(std::fabs(rd.amount->value))));
  else if (rd.verdict == ChangeVerdict::Worse && rd.amount)
    parts.push_back(fmt::format("▲ задания идут дольше на {} %", format::one_decimal(std::fabs(rd.amount->value))));
  else if (rd.verdict == ChangeVerdict::Worse)
    parts.push_back("▲ задания идут дольше");
  // At most two parts can exist, the share first and the duration second, so joining the first two
  // covers everything.
  if (parts.empty())
    change.text = fallback_text(change.verdict, rs, rd, share_input, sp, sc);
  else
    change.text = parts.size() == 1 ? parts[0] : parts[0] + "; " + parts[1];
  return change;
}

}  // namespace qel_exec_reports::reports::blocks::background::change
