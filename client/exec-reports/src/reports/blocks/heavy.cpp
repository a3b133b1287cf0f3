/*
 * Finds days and hours that are much heavier than usual and compares the number of heavy hours in
 * two periods. judge tests one bucket's time and job count against the usual levels and returns a
 * HeavyBucket if at least one test fires; heavy_days runs it over a list of days. A HeavyBucket
 * keeps a pointer to the execution sketch, so the sketch must outlive it.
 */
#include "qel_exec_reports/reports/blocks/heavy.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qel_exec_reports/reports/blocks/format.hpp"

namespace qel_exec_reports::reports::blocks::peaks {

std::optional<std::string> day_or_hour_label(const Bucket& bucket, std::int32_t offset) {
  if (const auto* d = std::get_if<LocalDay>(&bucket)) return format::day_month(d->day);
  const std::int64_t ts = std::get<HourStart>(bucket).ts;
  const auto d = format::local_day(ts, offset);
  if (!d) return std::nullopt;
  const auto date = format::day_month(*d);
  if (!date) return std::nullopt;
  // local_day succeeded, so ts + offset did not saturate past the range.
  const std::int64_t local = ts + offset;
  // local_day rounds down, so the remainder is 0 to 86399 and the hour 0 to 23, also before 1970.
  // A half-hour offset is cut to the hour: 02:30 local reads 02:00.
  const std::int64_t hour = (local - *d * 86400) / 3600;
  return fmt::format("{} {:02}:00", *date, hour);
}

// The value must pass both tests. With usual 100 and spread 30, 160 is over 1.5 times but not over
// 190, so it is not heavy; 200 is.
bool heavy(double value, double usual, double spread) { return value >= 1.5 * usual && value > usual + 3 * spread; }

std::optional<HeavyBucket> judge(std::optional<double> time, std::optional<double> jobs,
                                 const qel_metrics_store::Sketch* sketch, const UsualLevels& usual, Bucket bucket) {
  HeavyBucket b;
  b.bucket = bucket;
  b.time = time;
  b.jobs = jobs;
  b.usual_time = usual.time;
  b.executions = sketch;
  // The usual level has to be above zero because the ratio divides by it. A missing spread counts
  // as zero, which leaves the factor of 1.5 to decide.
  if (time && usual.time && *usual.time > 0 && heavy(*time, *usual.time, usual.time_spread.value_or(0))) {
    b.time_heavy = true;
    b.time_ratio = *time / *usual.time;
  }
  if (jobs && usual.jobs) {
    if (*usual.jobs > 0 && heavy(*jobs, *usual.jobs, usual.jobs_spread.value_or(0))) {
      b.jobs_heavy = true;
      b.jobs_ratio = *jobs / *usual.jobs;
    }
    // No ratio exists against a usual zero, so five jobs or more mark the bucket instead.
    if (*usual.jobs == 0) b.jobs_usually_zero = *jobs >= 5;
  }
  if (b.time_heavy || b.jobs_heavy || b.jobs_usually_zero) return b;
  return std::nullopt;
}

std::vector<HeavyBucket> heavy_days(const std::vector<DayBucket>& days, const UsualLevels& usual) {
  std::vector<HeavyBucket> out;
  for (const auto& day : days) {
    // A day that has no calendar label is skipped.
    if (!format::day_month(day.day)) continue;
    if (auto b = judge(day.time, day.jobs, day.executions, usual, LocalDay{day.day})) out.push_back(*b);
  }
  return out;
}

std::optional<HeavyHoursChange> heavy_hours_change(std::uint64_t current, std::uint64_t previous, Period current_period,
                                                   Period previous_period, std::int32_t offset) {
  const double cur_days = (static_cast<double>(current_period.to) - static_cast<double>(current_period.from)) / 86400.0;
  const double prev_days =
      (static_cast<double>(previous_period.to) - static_cast<double>(previous_period.from)) / 86400.0;
  if (cur_days <= 0 || prev_days <= 0) return std::nullopt;
  const double a = static_cast<double>(current);
  // The previous count is scaled to the length of the current period. With 12 hours in 7 days
  // against 10 in 14 days, scaled is 5, so the change is 7 more.
  const double scaled = static_cast<double>(previous) * cur_days / prev_days;
  // Reported changes are at least twofold and at least 3 hours: 6 against 3 is reported, 2 against
  // 1 is not.
  if (std::min(a, scaled) * 2 > std::max(a, scaled) || std::fabs(a - scaled) < 3) return std::nullopt;
  const auto cur_touched = format::days_touched(current_period.from, current_period.to, offset);
  const auto prev_touched = format::days_touched(previous_period.from, previous_period.to, offset);
  std::string a_text = std::to_string(current);
  std::string b_text = std::to_string(previous);
  // The text shows the unscaled counts, so periods touching different numbers of days also name
  // their days.
  if (cur_touched != prev_touched) {
    a_text = fmt::format("{} за {}", a_text, format::counted(cur_touched, format::kDays));
    b_text = fmt::format("{} за {}", b_text, format::counted(prev_touched, format::kDays));
  }
  const bool fewer = a <= scaled;
  return HeavyHoursChange{fmt::format("{} пиковых часов {}, в прошлом периоде {}", fewer ? "✓" : "▲", a_text, b_text),
                          std::round(a - scaled), fewer};
}

}  // namespace qel_exec_reports::reports::blocks::peaks
