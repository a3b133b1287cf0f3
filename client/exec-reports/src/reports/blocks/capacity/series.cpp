// The hours of the capacity window: from the last change of the system (or
// 90 days back) to the report's end, one record per usable hour of the
// tech-log's interactive operations, without the hours of background spikes.
#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <vector>

#include "qel_base/threads.hpp"
#include "qel_exec_reports/reports/blocks/background.hpp"
#include "qel_exec_reports/reports/blocks/capacity.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/users.hpp"
#include "qel_exec_reports/reports/operation_load.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/ops_read.hpp"

namespace qel_exec_reports::reports::blocks::capacity {

namespace {

namespace ms = qel_metrics_store;
namespace model = reports::capacity::model;
// Builds the hour series the capacity model works on. The window start is settled first, from the
// last change mark, since the reads of operations, people, jobs and processor all begin there.
// Operation records are then folded into per-hour accumulators, on several threads when there are
// many, and spike hours are dropped. The rest become records if they have enough people and calls,
// and the model's scatter and history check are taken from the finished list. A store error at any
// step ends the collection and goes to the caller.
__extension__ using Wide = unsigned __int128;

// Kinds of change that restart the window. The kind ops_rules_change is not among them, though
// mark_kind_name() has a name for it.
constexpr std::array<std::string_view, 6> kWindowKinds{"settings_change", "config_update", "infobase_restore",
                                                      "platform_update", "dbms_settings_change", "hardware_change"};
// accumulate_record() counts whatever interactive() rejects as background time, so a kind added
// here must be added there too unless it is background.
constexpr std::array<std::string_view, 4> kDetailKinds{"form_open", "posting", "report", "background"};

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A plain cast would turn -1 into the largest uint64, so negative values become 0.
std::uint64_t non_negative(std::int64_t x) { return x > 0 ? static_cast<std::uint64_t>(x) : 0; }

bool interactive(std::string_view kind) { return kind == "form_open" || kind == "posting" || kind == "report"; }

ms::StoreResult<std::optional<ChangeMark>> window_mark(const build::BlockArgs& args, const std::vector<std::string>& labels) {
  const std::int64_t end = args.period.to;
  const std::vector<std::string> kinds(kWindowKinds.begin(), kWindowKinds.end());
  // Read without a limit, because the filter by infobase comes afterwards: a limit could be used
  // up by moments of other infobases.
  auto moments = ms::moments::moments_of_kinds(args.store, end - kWindowSeconds, end, kinds, std::numeric_limits<std::uint64_t>::max());
  if (!moments) return std::unexpected(std::move(moments.error()));
  for (const auto& stored : *moments) {
    const auto& infobase = stored.moment.infobase;
    // A moment without an infobase applies to every label. The first match in the order of the
    // read is taken.
    if (!infobase || std::ranges::find(labels, *infobase) != labels.end()) return std::optional(ChangeMark{stored.moment.kind, stored.moment.ts});
  }
  return std::optional<ChangeMark>{};
}

std::int64_t round_up_to_hour(std::int64_t t) {
  // The second modulo keeps the rest non-negative for times before 1970. For 7201 the rest is 1
  // and the result 10800; for -1 the rest is 3599 and the result 0; a whole hour stays as it is.
  const std::int64_t rest = ((t % 3600) + 3600) % 3600;
  return rest == 0 ? t : format::saturating_add(t, 3600 - rest);
}

// Details are read for the four kinds, but hours are marked by any key in scope. An hour with
// other operations alone thus counts as having data.
ms::StoreResult<ms::OperationsRead> window_operations(const build::BlockArgs& args, const std::vector<std::string>& labels,
                                                      std::int64_t from) {
  ms::OperationQuery query;
  query.select = [&labels](const ms::OperationKeyEntry& key) {
    return operations::key_in_scope(labels, false, key) && std::ranges::find(kDetailKinds, key.kind) != kDetailKinds.end();
  };
  query.mark_hours = [&labels](const ms::OperationKeyEntry& key) { return operations::key_in_scope(labels, false, key); };
  query.from = from;
  query.to = args.period.to;
  query.breakdown = ms::Breakdown::HourPoints;
  return operations::reader(args)(query);
}

// A record's points come in hour order and most hours are already there:
// the slot after the previous one is tried before a search of the map.
HourAccumulator& hour_slot(std::map<std::int64_t, HourAccumulator>& hours, std::map<std::int64_t, HourAccumulator>::iterator& at,
                           std::int64_t hour) {
  // One step at most, then the search. With the slot at 7200 and hour 10800, the step lands on
  // 10800 if it exists; otherwise try_emplace finds or inserts it. Inserting into a map leaves its
  // iterators valid.
  if (at != hours.end() && at->first < hour) ++at;
  if (at == hours.end() || at->first != hour) at = hours.try_emplace(hour).first;
  return at->second;
}

using Ratio = std::pair<double, std::uint64_t>;

// strong_order ranks NaN as well, which plain < does not; nth_element needs a consistent order.
bool ratio_below(const Ratio& a, double b) { return std::strong_order(a.first, b) < 0; }

// Summed in 128 bits, so that neither the sum of 64-bit weights nor its doubling wraps.
Wide weight_of(std::vector<Ratio>::const_iterator from, std::vector<Ratio>::const_iterator to) {
  Wide sum = 0;
  for (; from != to; ++from) sum += from->second;
  return sum;
}

// The weighted median of the ratios sorted by value; on an exact half the
// mean with the next ratio. Found by selection rather than a sort: only the
// run of equal ratios that holds the half decides the answer, never the order
// inside it, so it is the very ratio the sorted walk gives.
std::optional<double> weighted_median(std::vector<Ratio> ratios, std::uint64_t total) {
  auto from = ratios.begin();
  auto to = ratios.end();
  Wide seen = 0;  // the weight of the ratios below `from`
  while (from != to) {
    const auto middle = from + (to - from) / 2;
    std::ranges::nth_element(from, middle, to, [](const Ratio& a, const Ratio& b) { return ratio_below(a, b.first); });
    const double pivot = middle->first;
    const auto equal = std::partition(from, to, [pivot](const Ratio& r) { return ratio_below(r, pivot); });
    const auto above = std::partition(equal, to, [pivot](const Ratio& r) { return std::strong_order(r.first, pivot) == 0; });
    const Wide below_weight = weight_of(from, equal);
    // Equality goes down too, so that the lower ratio takes the mean. For weights 2, 1, 1 on 1.0,
    // 1.5, 2.0 the total is 4 and the first pivot 1.5 has 2 below it: 4 <= 4 keeps 1.0. There seen
    // becomes 2, 4 == 4 holds, and the result is (1.0 + 1.5) / 2 = 1.25.
    if (total <= 2 * (seen + below_weight)) {
      to = equal;
      continue;
    }
    seen += below_weight + weight_of(equal, above);
    if (total < 2 * seen) return pivot;
    if (total == 2 * seen) {
      // Everything from `above` on lies above the pivot, the rest below it.
      const auto next = std::min_element(above, ratios.end(), [](const Ratio& a, const Ratio& b) { return ratio_below(a, b.first); });
      return next == ratios.end() ? pivot : (pivot + next->first) / 2;
    }
    from = above;
  }
  // Reached with an empty list, or when the weights never come to half of the total.
  return std::nullopt;
}

void accumulate_record(const ms::OperationRecord& record, std::map<std::int64_t, HourAccumulator>& hours) {
  auto at = hours.begin();
  if (interactive(record.kind)) {
    const auto usual = record.sketch.quantile(0.5);
    for (const auto& [hour, point] : record.points) {
      auto& acc = hour_slot(hours, at, hour);
      const auto calls = non_negative(point.op_count);
      acc.calls = saturating_sum(acc.calls, calls);
      // Total time is added only together with lock time, so the lock share is not thinned by
      // points that did not measure locks.
      if (point.lock_us) {
        acc.sum_us = saturating_sum(acc.sum_us, non_negative(point.sum_us));
        acc.lock_us = saturating_sum(acc.lock_us, non_negative(*point.lock_us));
      }
      // The hour's median over the record's own median: 3.0 against 2.0 gives 1.5, weighted by the
      // hour's calls. Points with fewer than 5 operations add to the calls but give no ratio, and
      // the positive medians rule out a division by zero.
      if (point.op_count >= 5 && point.median && *point.median > 0 && usual && *usual > 0)
        acc.ratios.emplace_back(*point.median / *usual, calls);
    }
  } else {
    for (const auto& [hour, point] : record.points) {
      auto& acc = hour_slot(hours, at, hour);
      acc.background_us = saturating_sum(acc.background_us, non_negative(point.sum_us));
    }
  }
}

// Saturating sums come out the same in any grouping, and the weighted median
// does not depend on the order of the ratios: parts of the records fold apart.
void merge_hours(std::map<std::int64_t, HourAccumulator>& into, std::map<std::int64_t, HourAccumulator>& part) {
  for (auto& [hour, acc] : part) {
    auto& to = into[hour];
    to.calls = saturating_sum(to.calls, acc.calls);
    to.sum_us = saturating_sum(to.sum_us, acc.sum_us);
    to.lock_us = saturating_sum(to.lock_us, acc.lock_us);
    to.background_us = saturating_sum(to.background_us, acc.background_us);
    to.ratios.insert(to.ratios.end(), acc.ratios.begin(), acc.ratios.end());
  }
}

// Records enough for each thread to pay for its start.
constexpr std::size_t kRecordsPerThread = 256;

std::map<std::int64_t, HourAccumulator> accumulate(const ms::OperationsRead& read) {
  const std::size_t n = read.records.size();
  // One part per full 256 records, at least one and at most kPeriodThreads. 600 records make 2
  // parts, 0 to 299 and 300 to 599.
  const std::size_t parts = std::clamp<std::size_t>(n / kRecordsPerThread, 1, ms::ops_read::kPeriodThreads);
  std::vector<std::map<std::int64_t, HourAccumulator>> folded(parts);
  const auto fold_part = [&](std::size_t part) {
    // A part ends where the next begins, so no record is skipped or taken twice. Each part writes
    // to its own map, which is why the folds need no lock.
    for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) accumulate_record(read.records[i], folded[part]);
  };
  qel_base::on_threads(parts, fold_part);
  for (std::size_t part = 1; part < parts; ++part) merge_hours(folded[0], folded[part]);
  return std::move(folded[0]);
}

}  // namespace

ms::StoreResult<std::vector<std::int64_t>> covered_hours(const build::BlockArgs& args, const std::vector<std::string>& labels,
                                                        std::int64_t from, std::int64_t to) {
  ms::OperationQuery query;
  // No record is selected; the query is run for its marked hours alone.
  query.select = [](const ms::OperationKeyEntry&) { return false; };
  query.mark_hours = [&labels](const ms::OperationKeyEntry& key) { return operations::key_in_scope(labels, false, key); };
  query.from = from;
  query.to = to;
  auto read = operations::reader(args)(query);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::vector<std::int64_t>(read->hours_with_data.begin(), read->hours_with_data.end());
}

// Returns nothing for an hour that can't be judged: no people, under 30 calls, or no ratio.
// Missing processor or lock data does not drop the hour; it stays unset in the record.
std::optional<model::CapacityHour> hour_record(std::int64_t hour, const HourAccumulator& acc, double people, std::optional<double> cpu) {
  if (people <= 0 || acc.calls < 30) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& [ratio, weight] : acc.ratios) total = saturating_sum(total, weight);
  // Enough calls do not ensure a ratio: ten records with 3 calls each make 30 calls, yet each is
  // below the 5 operations a ratio needs.
  if (acc.ratios.empty() || total == 0) return std::nullopt;
  const auto slowdown = weighted_median(acc.ratios, total);
  if (!slowdown) return std::nullopt;
  std::optional<double> lock_share;
  if (acc.sum_us != 0) lock_share = static_cast<double>(acc.lock_us) / static_cast<double>(acc.sum_us);
  return model::CapacityHour{cpu, lock_share, hour, people, *slowdown, acc.calls};
}

ms::StoreResult<CapacitySeries> collect_series(const build::BlockArgs& args, const std::vector<std::string>& labels) {
  const std::int64_t end = args.period.to;
  const std::int64_t earliest = end - kWindowSeconds;
  CapacitySeries series;
  series.window_end = end;
  auto mark = window_mark(args, labels);
  if (!mark) return std::unexpected(std::move(mark.error()));
  series.change_mark = *mark;
  // Rounding up leaves out the hour in which the change happened: a change at 10:20 starts the
  // window at 11:00. The min stops it at the report's end, so a change in the last partial hour
  // gives an empty window, not a reversed one.
  series.window_start = series.change_mark ? std::min(end, round_up_to_hour(series.change_mark->ts)) : earliest;

  auto read = window_operations(args, labels, series.window_start);
  if (!read) return std::unexpected(std::move(read.error()));
  // The report may begin before the window. Those earlier hours are fetched for coverage and go in
  // front of the window's own; they do not reach the model.
  if (args.period.from < series.window_start) {
    auto before = covered_hours(args, labels, args.period.from, series.window_start);
    if (!before) return std::unexpected(std::move(before.error()));
    series.covered_hours = std::move(*before);
  }
  series.covered_hours.insert(series.covered_hours.end(), read->hours_with_data.begin(), read->hours_with_data.end());

  if (read->hours_with_data.empty()) {
    bool earlier_data = false;
    // After a change less than a day old an empty window may just mean that too little time has
    // passed. Data before the change shows the tech-log was there, and the model's check then
    // gives the reason.
    if (series.change_mark && end - series.change_mark->ts <= 86399 && earliest < series.window_start) {
      auto earlier = covered_hours(args, labels, earliest, series.window_start);
      if (!earlier) return std::unexpected(std::move(earlier.error()));
      earlier_data = !earlier->empty();
    }
    if (!earlier_data) {
      // Returned with hours and scatter unfilled; block.cpp tests this value before it works out
      // coverage.
      series.check = model::NeedsTechlog{};
      return series;
    }
  }

  const auto accumulators = accumulate(*read);
  auto people = users::active_users_by_base(args.store, args.catalog, labels, series.window_start, end);
  if (!people) return std::unexpected(std::move(people.error()));
  std::set<std::int64_t> people_hours;
  for (const auto& [hour, n] : *people)
    if (n > 0) people_hours.insert(hour);

  // Hours before the day-merge boundary are folded into days.
  const std::int64_t first_hourly = read->before_watermark ? std::max(series.window_start, read->watermark) : series.window_start;
  std::map<std::int64_t, double> background;
  for (const auto hour : read->hours_with_data) {
    if (hour < first_hourly) continue;
    const auto acc = accumulators.find(hour);
    // An hour that has data but none of the four kinds enters as 0, so quiet hours pull the usual
    // level down as they should.
    background[hour] = acc == accumulators.end() ? 0.0 : static_cast<double>(acc->second.background_us);
  }
  auto jobs = background::jobs_series(args.store, args.catalog, labels, series.window_start, end);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  std::map<std::int64_t, double> started;
  for (const auto& hour : background::pair_by_base(*jobs)) started[hour.ts] = hour.started;
  auto spikes = hourly::spike_hours(background, people_hours, args.day_utc_offset_s);
  // An hour is left out if either the background time or the number of started jobs spikes.
  spikes.merge(hourly::spike_hours(started, people_hours, args.day_utc_offset_s));

  auto cpu_series = read_hourly_points(args.store, args.catalog, {"cpu.total"}, series.window_start, end);
  if (!cpu_series) return std::unexpected(std::move(cpu_series.error()));
  std::map<std::int64_t, double> cpu;
  // The first series that has points supplies the processor values; later ones are not mixed in.
  for (const auto& one : *cpu_series) {
    if (one.points.empty()) continue;
    for (const auto& point : one.points) cpu[point.ts] = point.avg_value;
    break;
  }

  for (const auto& [hour, acc] : accumulators) {
    if (spikes.contains(hour)) continue;
    const auto p = people->find(hour);
    const auto c = cpu.find(hour);
    // An hour without a people count is passed as 0 and dropped by hour_record(), while one
    // without a processor value is kept.
    if (auto record = hour_record(hour, acc, p == people->end() ? 0.0 : p->second, c == cpu.end() ? std::nullopt : std::optional(c->second)))
      series.hours.push_back(*record);
  }
  // Both calls need the complete list, so they come after the loop. An empty list is passed on as
  // well, and the check decides what it means.
  series.scatter = model::scatter(series.hours);
  series.check = model::check_history(series.hours, args.day_utc_offset_s);
  return series;
}

}  // namespace qel_exec_reports::reports::blocks::capacity
