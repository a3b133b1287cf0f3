/*
 * Builds the background-jobs block of a report from hourly event-log series. Four series per
 * infobase (started, failed, mean and longest duration) are read from the store and merged by
 * timestamp into one record per hour across all bases. Those records feed the headline and the
 * tables by hour of day and by day, all through the same summary step, so the weighting rules are
 * shared. If a comparison period is given and there are at least 30 jobs, the change against it is
 * added to the headline. A store error ends the build and goes back to the caller.
 */
#include "qel_exec_reports/reports/blocks/background.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "qel_exec_history/eventlog_history/bases.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"

namespace qel_exec_reports::reports::blocks::background {
namespace {

namespace ms = qel_metrics_store;

// Adds up all bases at the same timestamp: 4 jobs in one base and 6 in another at the same hour
// give 10.
std::map<std::int64_t, double> sum_by_hour(const std::vector<SeriesPoints>& list) {
  std::map<std::int64_t, double> out;
  for (const auto& s : list)
    for (const auto& p : s.points) out[p.ts] += p.avg_value;
  return out;
}

std::string label_of(const SeriesPoints& s) {
  return qel_exec_history::eventlog_history::series_label_of_key(s.key).value_or("");
}

// A NaN never replaces a number.
void keep_larger(std::optional<double>& slot, double value) {
  // A NaN already in the slot gives way to a number, but a NaN may enter only an empty slot.
  if (!slot || std::isnan(*slot) || (!std::isnan(value) && value > *slot)) {
    if (!slot || !std::isnan(value)) slot = value;
  }
}

// An absent, NaN or infinite value becomes a dash without a number behind it.
TableCell number_cell(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return {"—", std::nullopt};
  return {format::one_decimal(*value), *value};
}

std::string headline_text(const JobsSummary& s, std::uint64_t n) {
  const double share = s.started > 0 ? s.failed / s.started * 100 : 0;
  std::string tail = " · длительность не измерялась";
  if (s.avg_seconds && s.max_seconds)
    tail = fmt::format(" · обычно {} с, дольше всего {} с", format::one_decimal(*s.avg_seconds),
                       format::one_decimal(*s.max_seconds));
  else if (s.avg_seconds)
    tail = fmt::format(" · обычно {} с", format::one_decimal(*s.avg_seconds));
  else if (s.max_seconds)
    tail = fmt::format(" · дольше всего {} с", format::one_decimal(*s.max_seconds));
  return fmt::format("{} {} · {} с ошибкой ({} %){}", format::one_decimal(s.started), format::plural(n, format::kJobs),
                     format::one_decimal(s.failed), format::one_decimal(share), tail);
}

// Below 30 jobs the headline is text without a value. The jobs count is written only once the
// totals prove finite, so the caller must set it to zero beforehand.
BlockHeadline headline(const std::vector<JobsHour>& hours, std::uint64_t& jobs) {
  if (hours.empty()) return {"о фоновых заданиях данных пока нет", std::nullopt, "", std::nullopt};
  const auto s = jobs_summary(hours);
  // A stored NaN or a sum past the double range has nothing to show.
  if (!std::isfinite(s.started) || !std::isfinite(s.failed))
    return {"о фоновых заданиях данных пока нет", std::nullopt, "", std::nullopt};
  const auto n = whole_count(s.started);
  jobs = n;
  if (n == 0) return {"за период фоновых заданий не было", std::nullopt, "", std::nullopt};
  if (n < 30) return {fmt::format("мало данных ({})", format::counted(n, format::kJobs)), std::nullopt, "", std::nullopt};
  return {headline_text(s, n), s.started > 0 ? s.failed / s.started * 100 : 0, "%", std::nullopt};
}

std::vector<ReportTable> tables(const std::vector<JobsHour>& hours, std::int32_t offset) {
  std::map<std::int64_t, std::vector<JobsHour>> by_hour;
  std::map<std::int64_t, std::vector<JobsHour>> by_day;
  for (const auto& h : hours) {
    // Saturates so that an extreme timestamp plus the offset cannot overflow.
    const std::int64_t local = format::saturating_add(h.ts, offset);
    const std::int64_t q = local / 86400;
    // Division truncates toward zero, so times before the epoch need one day less: local = -3600
    // gives q = 0, day = -1 and then hour (-3600 + 86400) / 3600 = 23.
    const std::int64_t day = (local % 86400 != 0 && local < 0) ? q - 1 : q;
    by_hour[(local - day * 86400) / 3600].push_back(h);
    by_day[day].push_back(h);
  }
  ReportTable hourly{"Фоновые задания по часам суток", jobs_columns(false), {}, false};
  for (const auto& [hour, records] : by_hour) hourly.rows.push_back(jobs_row(fmt::format("{:02}:00", hour), records, false));
  ReportTable daily{"Фоновые задания по дням", jobs_columns(true), {}, false};
  // A day that cannot be turned into a label gets no row.
  for (const auto& [day, records] : by_day)
    if (const auto label = format::day_month(day)) daily.rows.push_back(jobs_row(*label, records, true));
  return {std::move(hourly), std::move(daily)};
}

}  // namespace

std::uint64_t whole_count(double x) {
  // The negated test catches NaN along with zero and negatives, which must not reach the unsigned
  // cast.
  if (!(x > 0)) return 0;
  const double r = std::round(x);
  return r >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(r);
}

// The output lists are filled field by field under keys of the form eventlog.<label>.<field>; the
// first failed read discards what was gathered.
ms::StoreResult<JobsSeries> jobs_series(ms::MetricsStore& store, const SeriesCatalog& catalog,
                                        const std::vector<std::string>& labels, std::int64_t from, std::int64_t to) {
  JobsSeries out;
  const std::pair<const char*, std::vector<SeriesPoints>*> fields[] = {{"jobs_started", &out.started},
                                                                       {"jobs_failed", &out.failed},
                                                                       {"jobs_avg_seconds", &out.avg_seconds},
                                                                       {"jobs_max_seconds", &out.max_seconds}};
  for (const auto& [field, list] : fields) {
    std::vector<std::string> keys;
    for (const auto& label : labels) keys.push_back(fmt::format("eventlog.{}.{}", label, field));
    auto read = read_hourly_points(store, catalog, keys, from, to);
    if (!read) return std::unexpected(read.error());
    *list = std::move(*read);
  }
  return out;
}

// Counts are summed over bases, means are weighted by each base's started jobs, and for the
// longest duration the maximum is taken. With 10 jobs averaging 2 s and 30 averaging 4 s, the
// hour's mean is (20 + 120) / 40 = 3.5 s.
std::vector<JobsHour> pair_by_base(const JobsSeries& series) {
  const auto started = sum_by_hour(series.started);
  const auto failed = sum_by_hour(series.failed);
  // The last series of a label is the one used.
  std::map<std::string, const SeriesPoints*> started_by_label;
  for (const auto& s : series.started) started_by_label[label_of(s)] = &s;
  std::map<std::int64_t, std::pair<double, double>> weighted;  // Σv·w, Σw
  for (const auto& s : series.avg_seconds) {
    const auto found = started_by_label.find(label_of(s));
    for (const auto& p : s.points) {
      // The weight stays 1 when no started count exists for that base and hour, so the mean is not
      // lost.
      double w = 1;
      if (found != started_by_label.end()) {
        const auto& pts = found->second->points;
        // The binary search relies on the points being sorted by timestamp.
        const auto at = std::ranges::lower_bound(pts, p.ts, {}, &ms::LayerPoint::ts);
        // A negative count weighs nothing. With 0.0 as the first argument, std::max also returns
        // 0.0 for a NaN count.
        if (at != pts.end() && at->ts == p.ts) w = std::max(0.0, at->avg_value);
      }
      auto& [sum, weights] = weighted[p.ts];
      sum += p.avg_value * w;
      weights += w;
    }
  }
  std::map<std::int64_t, std::optional<double>> longest;
  for (const auto& s : series.max_seconds)
    for (const auto& p : s.points) keep_larger(longest[p.ts], p.max_value);
  // An hour is kept if any of the four measures has a point there, and the set puts the hours in
  // ascending order.
  std::set<std::int64_t> stamps;
  for (const auto* m : {&started, &failed})
    for (const auto& [ts, v] : *m) stamps.insert(ts);
  for (const auto& [ts, v] : weighted) stamps.insert(ts);
  for (const auto& [ts, v] : longest) stamps.insert(ts);
  std::vector<JobsHour> out;
  for (const auto ts : stamps) {
    // Missing counts read as zero, while missing durations stay empty, so "not measured" remains
    // distinct from a number.
    JobsHour h{ts, 0, 0, std::nullopt, std::nullopt};
    if (const auto it = started.find(ts); it != started.end()) h.started = it->second;
    if (const auto it = failed.find(ts); it != failed.end()) h.failed = it->second;
    // If the weights add up to zero the mean is set to 0, which avoids a division by zero; the
    // hour then still counts as having a duration.
    if (const auto it = weighted.find(ts); it != weighted.end())
      h.avg_seconds = it->second.second > 0 ? it->second.first / it->second.second : 0;
    if (const auto it = longest.find(ts); it != longest.end()) h.max_seconds = it->second;
    out.push_back(h);
  }
  return out;
}

// Hours are weighted by their started jobs, so a busy hour moves the mean more than a quiet one.
// Hours without a mean add to the counts but not to the weights.
JobsSummary jobs_summary(const std::vector<JobsHour>& hours) {
  JobsSummary s;
  double weighted = 0;
  double weights = 0;
  std::vector<double> means;
  for (const auto& h : hours) {
    s.started += h.started;
    s.failed += h.failed;
    if (h.avg_seconds) {
      const double w = std::max(0.0, h.started);
      weighted += *h.avg_seconds * w;
      weights += w;
      means.push_back(*h.avg_seconds);
    }
    if (h.max_seconds) keep_larger(s.max_seconds, *h.max_seconds);
  }
  // With means but no positive weight, as when durations exist without started counts, the plain
  // median of the hourly means is used instead.
  if (!means.empty()) s.avg_seconds = weights > 0 ? weighted / weights : median(means);
  return s;
}

std::vector<TableColumn> jobs_columns(bool by_day) {
  using block::table_column;
  return {table_column("bucket", by_day ? "День" : "Час", ""),
          table_column("started", by_day ? "Запущено" : "Обычно за час", "шт"),
          table_column("failed", by_day ? "С ошибкой" : "С ошибкой всего", "шт"),
          table_column("avg_seconds", "Средняя", "с"), table_column("max_seconds", "Самое долгое", "с")};
}

// A day row shows the total started, while an hour-of-day row shows the median over its days, so
// one unusual day does not distort it: counts 4, 6 and 50 show 6. Failures are totals in both, as
// the column titles say.
TableRow jobs_row(std::string label, const std::vector<JobsHour>& hours, bool by_day) {
  const auto s = jobs_summary(hours);
  std::optional<double> started = s.started;
  if (!by_day) {
    std::vector<double> counts;
    for (const auto& h : hours) counts.push_back(h.started);
    started = median(counts);
  }
  return {{TableCell{std::move(label), std::nullopt}, number_cell(started), number_cell(s.failed),
           number_cell(s.avg_seconds), number_cell(s.max_seconds)},
          std::nullopt,
          std::nullopt};
}

// Fills in the block received by value and returns it; history, gaps and sources are judged on the
// points of all four series together.
ms::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block) {
  auto series = jobs_series(args.store, args.catalog, args.infobase_labels, args.period.from, args.period.to);
  if (!series) return std::unexpected(series.error());
  std::vector<SeriesPoints> all;
  for (const auto* list : {&series->started, &series->failed, &series->avg_seconds, &series->max_seconds})
    all.insert(all.end(), list->begin(), list->end());
  const auto times = point_times(all);
  block.history.days = format::distinct_days(times, args.day_utc_offset_s);
  block.history.need_days = 30;
  // The state depends on distinct days with data, not on the number of jobs.
  block.state = block.history.days < 30 ? BlockState::Collecting : BlockState::Ready;
  const auto hours = pair_by_base(*series);
  std::uint64_t jobs = 0;
  block.headline = headline(hours, jobs);
  // The same bound of 30 as in the headline: with fewer jobs there is no value to compare, and the
  // extra store reads are spared.
  if (args.compare && jobs >= 30) {
    auto change = change::jobs_change(args.store, args.catalog, args.infobase_labels, args.period, *args.compare, hours,
                                      args.day_utc_offset_s);
    if (!change) return std::unexpected(change.error());
    block.headline->change = std::move(*change);
  }
  block.series_refs.clear();
  // The mean-duration series is left out of the references, though it does count toward history
  // and gaps.
  for (const auto* list : {&series->started, &series->failed, &series->max_seconds}) {
    auto refs = series_ref_texts(*list, args.period.from, args.period.to);
    block.series_refs.insert(block.series_refs.end(), refs.begin(), refs.end());
  }
  block.spark_refs = series_ref_texts(series->started, args.period.from, args.period.to);
  block.sources.clear();
  if (!times.empty()) block.sources.push_back(EnableSource::Eventlog);
  block::set_coverage(block, args.period.from, block::series_gaps(args.period.from, args.period.to, all));
  block.details.clear();
  if (!hours.empty()) block.details = tables(hours, args.day_utc_offset_s);
  return build::BuiltBlock{std::move(block), std::nullopt};
}

}  // namespace qel_exec_reports::reports::blocks::background
