/*
 * Finds hours and days that stand out by operation time or background jobs, and reports the
 * highest peak with tables of what happened around them. The loads of the period go through
 * hour_stats, which compares an hour with the same local hour of other days, and through
 * day_stats, which compares whole local days. Both take their usual levels from usual_levels and
 * order their findings with sort_heavy. From these results build makes the headline, then the
 * change against the comparison period, then the tables. The loads point into the sketch maps they
 * were made from, so the loaded data must stay alive while they are in use.
 */
#include "qel_exec_reports/reports/blocks/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/operation_load.hpp"

namespace qel_exec_reports::reports::blocks::peaks {
namespace {

namespace ms = qel_metrics_store;

// The median, with the median absolute deviation as the spread; unlike a mean and standard
// deviation, neither is pulled far by a few extreme hours.
struct Level {
  double median = 0;
  double mad = 0;
};

// Fewer than three values give no level, which also guarantees that both medians below exist. For
// 10, 12 and 20 the median is 12, the deviations are 2, 0 and 8, and the spread is 2.
std::optional<Level> level_of(const std::vector<double>& values) {
  if (values.size() < 3) return std::nullopt;
  const double m = *median(values);
  std::vector<double> deviations;
  for (const double v : values) deviations.push_back(std::fabs(v - m));
  return Level{m, *median(deviations)};
}

// Picks the bucket with the highest score; on a tie the earlier one in the walk stays. If no
// bucket has a positive score, the second pass takes the one with the most jobs, and there a tie
// goes to the later one. The result is null only for an empty walk, which headline rules out
// first.
const HeavyBucket* top_peak(const std::vector<const HeavyBucket*>& walk) {
  const HeavyBucket* top = nullptr;
  for (const auto* b : walk)
    if (score(*b) > 0 && (!top || score(*b) > score(*top))) top = b;
  if (top) return top;
  for (const auto* b : walk)
    if (!top || std::strong_order(b->jobs.value_or(0), top->jobs.value_or(0)) >= 0) top = b;
  return top;
}

BlockHeadline headline(const HourStats& hours, const DayStats& days, std::size_t op_hours_before_end,
                       std::int32_t offset) {
  std::vector<const HeavyBucket*> walk;
  // Hours are walked before days, so an hour wins over a day with the same score.
  for (const auto& b : hours.heavy) walk.push_back(&b);
  for (const auto& b : days.heavy) walk.push_back(&b);
  if (walk.empty()) {
    // No heavy bucket has two meanings: with a usual level known, nothing stood out; without one,
    // there was too little data to judge, and the headline gives the number of hours collected.
    if (days.usual.time || hours.has_usual || days.usual.jobs)
      return {"выдающихся часов и дней не видно", std::nullopt, "", std::nullopt};
    return {fmt::format("мало данных ({} техжурнала)", format::counted(op_hours_before_end, format::kHours)),
            std::nullopt, "", std::nullopt};
  }
  const auto* top = top_peak(walk);
  const std::string label = day_or_hour_label(top->bucket, offset).value_or("");
  std::vector<std::string> parts;
  // A count is added from two upwards, since a single heavy hour or day is already named as the
  // peak.
  if (hours.heavy.size() >= 2) parts.push_back(fmt::format("тяжёлых часов {}", hours.heavy.size()));
  if (days.heavy.size() >= 2) parts.push_back(fmt::format("тяжёлых дней {}", days.heavy.size()));
  const std::string tail = parts.empty() ? "" : " · " + fmt::format("{}", fmt::join(parts, ", "));
  if (top->time_heavy || top->jobs_heavy) {
    const double s = score(*top);
    return {fmt::format("пик — {}, {} выше обычного{}", label, format::times(s), tail), s, "×", std::nullopt};
  }
  // Neither flag is set, so there is no ratio to show: the usual number of jobs is none, and the
  // headline gives the plain count instead of a multiple.
  const double jobs = top->jobs.value_or(0);
  return {fmt::format("пик — {}: заданий обычно нет, стало {}{}", label, format::one_decimal(jobs), tail), jobs, "шт",
          std::nullopt};
}

// Makes one row per heavy bucket in the order given, so the sorting done by sort_heavy is what the
// reader sees. A row that fails ends the whole table with its error.
ms::StoreResult<ReportTable> neighbours(const build::BlockArgs& args, std::string title, std::string bucket_title,
                                        std::string usual_title, std::string usual_bucket_title,
                                        const std::vector<HeavyBucket>& heavy) {
  using block::table_column;
  ReportTable table{std::move(title),
                    {table_column("bucket", std::move(bucket_title), ""), table_column("time", "Время операций", ""),
                     table_column("usual", std::move(usual_title), ""),
                     table_column("usual_bucket", std::move(usual_bucket_title), ""),
                     table_column("jobs", "Фоновые задания", ""), table_column("moments", "Рядом происходило", "")},
                    {},
                    true};
  for (const auto& b : heavy) {
    auto row = neighbour_row(b, args.day_utc_offset_s, args.infobase_labels, args.store);
    if (!row) return std::unexpected(row.error());
    table.rows.push_back(std::move(*row));
  }
  return table;
}

}  // namespace

// Compares the number of heavy hours with that of the comparison period. An empty result means
// that there is nothing to say: no usual level in either period, no comparison period, or no line
// from heavy_hours_change. Under four weeks of history the result is a short-history verdict,
// returned before the earlier period is loaded.
ms::StoreResult<std::optional<ReportChange>> heavy_change(const build::BlockArgs& args, const HourStats& hours) {
  if (!hours.has_usual || !args.compare) return std::optional<ReportChange>{};
  auto weeks = operations::period_change::history_weeks(args);
  if (!weeks) return std::unexpected(weeks.error());
  if (*weeks < 4)
    return std::optional{ReportChange{ChangeVerdict::ShortHistory, std::nullopt,
                                      fmt::format("сравнение — после 4 недель сбора (есть {})", *weeks)}};
  const ReportPeriod compare = *args.compare;
  auto previous = operations::load(args, {compare, nullptr, ms::Breakdown::AllPerHourAndDay, false});
  if (!previous) return std::unexpected(previous.error());
  auto series = background::jobs_series(args.store, args.catalog, args.infobase_labels, compare.from, compare.to);
  if (!series) return std::unexpected(series.error());
  // The earlier period is judged by its own usual levels, through the same steps as the current
  // one, so the two counts are comparable.
  const auto before = hour_stats(previous->hour_sketches, background::pair_by_base(*series), args.day_utc_offset_s);
  if (!before.has_usual) return std::optional<ReportChange>{};
  const auto line = heavy_hours_change(hours.heavy.size(), before.heavy.size(), {args.period.from, args.period.to},
                                       {compare.from, compare.to}, args.day_utc_offset_s);
  if (!line) return std::optional<ReportChange>{};
  return std::optional{ReportChange{line->fewer ? ChangeVerdict::Better : ChangeVerdict::Worse,
                                    ChangeAmount{line->amount_hours, AmountUnit::Hours}, line->text}};
}

// Time and jobs get their levels separately, from the loads that have the figure. A missing figure
// is not taken as zero, and one level can exist without the other.
UsualLevels usual_levels(const std::vector<BucketLoad>& loads) {
  std::vector<double> times;
  std::vector<double> jobs;
  for (const auto& l : loads) {
    if (l.op_time) times.push_back(*l.op_time);
    if (l.jobs) jobs.push_back(*l.jobs);
  }
  UsualLevels out;
  if (const auto t = level_of(times)) {
    out.time = t->median;
    out.time_spread = t->mad;
  }
  if (const auto j = level_of(jobs)) {
    out.jobs = j->median;
    out.jobs_spread = j->mad;
  }
  return out;
}

// The larger ratio among the measures flagged as heavy, or zero if none is. With time at 3 and
// jobs at 5 the score is 5 if both are flagged, but 3 if only time is.
double score(const HeavyBucket& b) {
  double s = 0;
  if (b.time_heavy) s = b.time_ratio;
  if (b.jobs_heavy) s = b.time_heavy ? std::max(s, b.jobs_ratio) : b.jobs_ratio;
  return s;
}

void sort_heavy(std::vector<HeavyBucket>& buckets) {
  // Days give a day number and hours a timestamp in seconds, so ties are ordered sensibly only in
  // a list of one kind. Both callers pass such lists.
  const auto start = [](const Bucket& b) {
    if (const auto* d = std::get_if<LocalDay>(&b)) return d->day;
    return std::get<HourStart>(b).ts;
  };
  std::ranges::stable_sort(buckets, [&](const HeavyBucket& a, const HeavyBucket& b) {
    const auto by_score = std::strong_order(score(b), score(a));
    if (by_score != 0) return by_score < 0;
    return start(a.bucket) < start(b.bucket);
  });
}

HourStats hour_stats(const std::map<std::int64_t, ms::Sketch>& hours, const std::vector<background::JobsHour>& jobs,
                     std::int32_t offset) {
  std::map<std::int64_t, BucketLoad> loads;
  // Sketches go in first because this assignment replaces the whole load; jobs filled in earlier
  // would be lost. The next loop also creates hours that have jobs but no operation time.
  for (const auto& [ts, sketch] : hours) loads[ts] = {static_cast<double>(sketch.sum()), std::nullopt, &sketch};
  for (const auto& j : jobs) loads[j.ts].jobs = j.started;
  std::map<int, std::vector<std::int64_t>> groups;
  for (const auto& [ts, load] : loads) {
    const auto day = format::local_day(ts, offset);
    if (!day) continue;
    // Seconds since local midnight divided by 3600. A time of 75600 with an offset of 10800 is
    // 86400 locally, which is day 1, second 0, and so hour 0.
    groups[static_cast<int>((format::saturating_add(ts, offset) - *day * 86400) / 3600)].push_back(ts);
  }
  HourStats out;
  for (const auto& [hour, starts] : groups) {
    std::vector<BucketLoad> group;
    for (const auto ts : starts) group.push_back(loads[ts]);
    // The usual level belongs to one hour of the day, so a busy morning is not measured against
    // quiet nights. The hour being judged is part of its own group, and a figure needs at least
    // three values in the group to have a level.
    const auto usual = usual_levels(group);
    if (usual.time || usual.jobs) out.has_usual = true;
    for (const auto ts : starts)
      if (auto b = judge(loads[ts].op_time, loads[ts].jobs, loads[ts].sketch, usual, HourStart{ts})) out.heavy.push_back(*b);
  }
  sort_heavy(out.heavy);
  return out;
}

DayStats day_stats(const std::map<std::int64_t, ms::Sketch>& days, const std::vector<background::JobsHour>& jobs,
                   std::int32_t offset) {
  std::map<std::int64_t, BucketLoad> loads;
  for (const auto& [key, sketch] : days) {
    // Adding one second less than twelve hours moves the key towards the middle of its day before
    // the date is taken. A key one hour before local midnight lands at 10:59:59 of the next day,
    // and one at midnight stays on its own date.
    const auto date = format::local_day(format::saturating_add(key, 43199), offset);
    if (date) loads[*date] = {static_cast<double>(sketch.sum()), std::nullopt, &sketch};
  }
  std::map<std::int64_t, double> jobs_by_date;
  for (const auto& j : jobs)
    if (const auto date = format::local_day(j.ts, offset)) jobs_by_date[*date] += j.started;
  // Jobs are first summed by local date and then set on the loads, which adds dates that have jobs
  // but no operations.
  for (const auto& [date, sum] : jobs_by_date) loads[date].jobs = sum;
  std::vector<BucketLoad> all;
  std::vector<DayBucket> ordered;
  // Both lists hold the same days in ascending order: one serves the usual levels, the other
  // carries the dates for heavy_days.
  for (const auto& [date, load] : loads) {
    all.push_back(load);
    ordered.push_back({date, load.op_time, load.jobs, load.sketch});
  }
  DayStats out;
  out.usual = usual_levels(all);
  out.heavy = heavy_days(ordered, out.usual);
  sort_heavy(out.heavy);
  return out;
}

ms::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock) {
  auto loaded = operations::load(args, {args.period, nullptr, ms::Breakdown::AllPerHourAndDay, false});
  if (!loaded) return std::unexpected(loaded.error());
  ReportBlock block = needs_techlog(BlockId::Peaks, args, *loaded);
  const auto& op_hours = loaded->covered_hours;
  // Without covered hours the block goes out just as needs_techlog made it, and jobs alone don't
  // produce a peaks report.
  if (op_hours.empty()) return build::BuiltBlock{std::move(block), std::nullopt};

  auto series = background::jobs_series(args.store, args.catalog, args.infobase_labels, args.period.from, args.period.to);
  if (!series) return std::unexpected(series.error());
  const auto jobs = background::pair_by_base(*series);
  const auto hours = hour_stats(loaded->hour_sketches, jobs, args.day_utc_offset_s);
  const auto days = day_stats(loaded->day_sketches, jobs, args.day_utc_offset_s);
  if (!jobs.empty()) block.sources.push_back(EnableSource::Eventlog);
  // Used only by the headline for too little data, so hours at or after the end of the period are
  // not counted there.
  const auto before_end =
      static_cast<std::size_t>(std::ranges::count_if(op_hours, [&](std::int64_t h) { return h < args.period.to; }));
  block.headline = headline(hours, days, before_end, args.day_utc_offset_s);
  auto change = heavy_change(args, hours);
  if (!change) return std::unexpected(change.error());
  // The change is stored inside the headline, so the headline has to be set first.
  block.headline->change = std::move(*change);

  // Removes the details that came with the block, so that only the tables below remain; with
  // nothing heavy there are none.
  block.details.clear();
  if (!hours.heavy.empty()) {
    auto table = neighbours(args, "Тяжёлые часы", "Час", "В этот час: медиана и 95 %", "Обычно этот час", hours.heavy);
    if (!table) return std::unexpected(table.error());
    block.details.push_back(std::move(*table));
  }
  if (!days.heavy.empty()) {
    auto table = neighbours(args, "Тяжёлые дни", "День", "В этот день: медиана и 95 %", "Обычно этот день", days.heavy);
    if (!table) return std::unexpected(table.error());
    block.details.push_back(std::move(*table));
  }
  return build::BuiltBlock{std::move(block), std::nullopt};
}

}  // namespace qel_exec_reports::reports::blocks::peaks
