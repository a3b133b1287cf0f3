/*
 * Builds the report block on users' simultaneous work from hourly session series and the
 * operations half. Series of several infobases are summed per hour, then one source is chosen for
 * the whole period: cluster counts, or the event log estimate when the cluster shows no activity.
 * That choice decides the headline, the tables, the spark references and the listed sources, so
 * they have to stay in step. The server-wide series is kept apart and takes over the headline when
 * the infobases show nothing positive. A failed store read ends the build with its error.
 */
#include "qel_exec_reports/reports/blocks/users.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"

namespace qel_exec_reports::reports::blocks::users {
namespace {

namespace ms = qel_metrics_store;

// A NaN sum compares false and so does not count as activity.
bool any_positive(const std::vector<HourlySum>& sums) {
  return std::ranges::any_of(sums, [](const HourlySum& s) { return s.avg_sum > 0; });
}

// NaN is passed over; 0 for none.
double largest_max(const std::vector<HourlySum>& sums) {
  std::optional<double> out;
  for (const auto& s : sums)
    if (!std::isnan(s.max_sum) && (!out || s.max_sum > *out)) out = s.max_sum;
  return out.value_or(0);
}

// Empty when adding the offset would overflow.
std::optional<std::int64_t> local_seconds(std::int64_t ts, std::int32_t offset) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(ts, offset, &out)) return std::nullopt;
  return out;
}

std::vector<std::string> keys_of(const std::vector<std::string>& labels, std::string_view prefix, std::string_view field) {
  std::vector<std::string> keys;
  for (const auto& label : labels) keys.push_back(fmt::format("{}.{}.{}", prefix, label, field));
  return keys;
}

// The middle part of the headline; server tells build which series the spark line must come from.
struct Middle {
  std::string text;
  std::optional<double> value;
  std::string unit;
  bool server = false;
};

Middle middle_text(const ChosenSessions& chosen, const std::vector<HourlySum>& server) {
  const std::vector<HourlySum>* picked = &server;
  bool by_server = true;
  // Infobase sums win when they show activity, or when the server shows none either and they at
  // least have hours. Otherwise the server series is used, even if it is empty.
  if (any_positive(chosen.sums) || (!any_positive(server) && !chosen.sums.empty())) {
    picked = &chosen.sums;
    by_server = false;
  }
  // Idle hours are left out, so the usual figure describes hours with work: 0, 0, 4, 6 gives 5 and
  // not 2.
  std::vector<double> positive;
  for (const auto& s : *picked)
    if (s.avg_sum > 0) positive.push_back(s.avg_sum);
  const auto usual = median(positive);
  // Sums past the double range have nothing to show.
  if (usual && std::isfinite(*usual) && std::isfinite(largest_max(*picked)))
    return {fmt::format("{} {} одновременно · пик {}", by_server ? "по серверу обычно" : "обычно",
                        format::one_decimal(*usual), format::one_decimal(largest_max(*picked))),
            *usual, "сеансов", by_server};
  // A usual value that gets here was not finite, or its peak was not, and is reported as no data.
  // Hours that exist but have nothing positive give the text about no sessions.
  return {picked->empty() || usual ? "о сеансах данных пока нет" : "за период сеансов не было", std::nullopt, "",
          by_server};
}

}  // namespace

// Adds up series that share a timestamp and returns the hours in ascending order. Averages 3 and 4
// with maxima 5 and 9 give 7 and 14; as the maxima may fall at different minutes, max_sum is an
// upper bound for the joint peak.
std::vector<HourlySum> hourly_sums(const std::vector<SeriesPoints>& series) {
  std::map<std::int64_t, HourlySum> by_hour;
  for (const auto& s : series)
    for (const auto& p : s.points) {
      auto& sum = by_hour[p.ts];
      sum.ts = p.ts;
      sum.avg_sum += p.avg_value;
      sum.max_sum += p.max_value;
    }
  std::vector<HourlySum> out;
  for (const auto& [ts, sum] : by_hour) out.push_back(sum);
  return out;
}

// Activity outranks source: a cluster series holding just zeros loses to an estimate with a
// positive hour. Without activity in either, the cluster's zeros are preferred, then the
// estimate's, so that "no sessions" stays distinct from "no data".
ChosenSessions choose_sessions_source(const std::vector<SeriesPoints>& cluster, const std::vector<SeriesPoints>& estimate) {
  auto c = hourly_sums(cluster);
  auto e = hourly_sums(estimate);
  if (any_positive(c)) return {std::move(c), SessionSource::Cluster};
  if (any_positive(e)) return {std::move(e), SessionSource::Estimate};
  if (!c.empty()) return {std::move(c), SessionSource::Cluster};
  if (!e.empty()) return {std::move(e), SessionSource::Estimate};
  return {{}, SessionSource::None};
}

ms::StoreResult<ClusterSessions> cluster_sessions(ms::MetricsStore& store, const SeriesCatalog& catalog, const std::string& label,
                                                 ReportPeriod period) {
  auto cluster = read_hourly_points(store, catalog, keys_of({label}, "cluster", "sessions"), period.from, period.to);
  if (!cluster) return std::unexpected(cluster.error());
  auto estimate = read_hourly_points(store, catalog, keys_of({label}, "eventlog", "sessions_estimate"), period.from, period.to);
  if (!estimate) return std::unexpected(estimate.error());
  return sessions_of(*cluster, *estimate, period);
}

// With hours that are all zero, usual stays empty while peak is 0; without hours neither is set.
ClusterSessions sessions_of(const std::vector<SeriesPoints>& cluster, const std::vector<SeriesPoints>& estimate, ReportPeriod period) {
  const auto chosen = choose_sessions_source(cluster, estimate);
  ClusterSessions out;
  std::vector<double> positive;
  for (const auto& s : chosen.sums)
    if (s.avg_sum > 0) positive.push_back(s.avg_sum);
  out.usual = median(positive);
  out.has_hours = !chosen.sums.empty();
  if (out.has_hours) out.peak = largest_max(chosen.sums);
  // The reference must point to the series the figures came from, so it follows the chosen source.
  const auto* used = chosen.source == SessionSource::Cluster ? &cluster : chosen.source == SessionSource::Estimate ? &estimate : nullptr;
  if (used) {
    const auto refs = series_ref_texts(*used, period.from, period.to);
    // One reference is kept, the first; cluster_sessions passes a single label, so nothing is lost
    // there.
    if (!refs.empty()) out.series_ref = refs.front();
  }
  out.estimated = chosen.source == SessionSource::Estimate;
  return out;
}

// Unlike the headline, the median here includes zero hours, so a row may show a lower usual value.
// An empty group gives zeros, and a value that is not finite becomes a dash without a number.
TableRow usual_peak_row(std::string label, const std::vector<HourlySum>& group) {
  std::vector<double> avgs;
  for (const auto& s : group) avgs.push_back(s.avg_sum);
  const double usual = median(avgs).value_or(0);
  const double peak = largest_max(group);
  const auto cell = [](double v) {
    return std::isfinite(v) ? TableCell{format::one_decimal(v), v} : TableCell{"—", std::nullopt};
  };
  return {{TableCell{std::move(label), std::nullopt}, cell(usual), cell(peak)}, std::nullopt, std::nullopt};
}

// Groups hours by local clock hour over all days; an hour whose local time or day cannot be
// computed is skipped. Clock hours without data get no row.
std::vector<TableRow> rows_by_hour_of_day(const std::vector<HourlySum>& sums, std::int32_t offset) {
  std::map<std::int64_t, std::vector<HourlySum>> groups;
  for (const auto& s : sums) {
    const auto local = local_seconds(s.ts, offset);
    const auto day = format::local_day(s.ts, offset);
    if (!local || !day) continue;
    // Subtracting the local day's start leaves the seconds since local midnight. A ts of 82800
    // with offset 10800 is local 93600, which on day 1 leaves 7200 and lands in group 2, shown as
    // 02:00.
    groups[(*local - *day * 86400) / 3600].push_back(s);
  }
  std::vector<TableRow> rows;
  for (const auto& [hour, group] : groups) rows.push_back(usual_peak_row(fmt::format("{:02}:00", hour), group));
  return rows;
}

ReportTable usual_and_peak(std::string title, std::string bucket_title, std::vector<TableRow> rows) {
  using block::table_column;
  return {std::move(title),
          {table_column("bucket", std::move(bucket_title), ""), table_column("usual", "Обычно", "сеансов"),
           table_column("peak", "Пик", "сеансов")},
          std::move(rows),
          false};
}

std::string join_texts(const std::optional<std::string>& first, const std::optional<std::string>& middle,
                       const std::optional<std::string>& last) {
  std::string out;
  // The list holds pointers so that the optional strings are not copied.
  for (const auto* part : {&first, &middle, &last}) {
    if (!*part) continue;
    if (!out.empty()) out += " · ";
    out += **part;
  }
  return out;
}

ms::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block) {
  const auto& labels = args.infobase_labels;
  auto cluster = read_hourly_points(args.store, args.catalog, keys_of(labels, "cluster", "sessions"), args.period.from, args.period.to);
  if (!cluster) return std::unexpected(cluster.error());
  auto estimate = read_hourly_points(args.store, args.catalog, keys_of(labels, "eventlog", "sessions_estimate"),
                                     args.period.from, args.period.to);
  if (!estimate) return std::unexpected(estimate.error());
  auto server = read_hourly_points(args.store, args.catalog, {"cluster.sessions"}, args.period.from, args.period.to);
  if (!server) return std::unexpected(server.error());

  // Copied and not moved, because the three separate lists are still needed for sums, spark
  // references and sources.
  std::vector<SeriesPoints> all = *cluster;
  all.insert(all.end(), estimate->begin(), estimate->end());
  all.insert(all.end(), server->begin(), server->end());
  // History and coverage count all three session series, including those not chosen for the
  // headline. Active users and operations have no part in them.
  auto times = point_times(all);
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());

  const auto chosen = choose_sessions_source(*cluster, *estimate);
  const auto server_sums = hourly_sums(*server);
  auto active = active_users_by_base(args.store, args.catalog, labels, args.period.from, args.period.to);
  if (!active) return std::unexpected(active.error());
  auto half = operations_half(args, *active);
  if (!half) return std::unexpected(half.error());
  block.history = {format::distinct_days(times, args.day_utc_offset_s), 7};
  // Fewer than 7 distinct local days leave the block in the collecting state, though its tables
  // are still filled.
  block.state = block.history.days < 7 ? BlockState::Collecting : BlockState::Ready;

  const auto middle = middle_text(chosen, server_sums);
  // norm and note surround the session text; norm_and_note sets at most one of them, and
  // join_texts skips what is missing.
  block.headline = BlockHeadline{join_texts(half->norm, middle.text, half->note), middle.value, middle.unit, half->change};
  block.series_refs = series_ref_texts(all, args.period.from, args.period.to);
  if (middle.server)
    block.spark_refs = series_ref_texts(*server, args.period.from, args.period.to);
  else if (chosen.source == SessionSource::Cluster)
    block.spark_refs = series_ref_texts(*cluster, args.period.from, args.period.to);
  else if (chosen.source == SessionSource::Estimate)
    block.spark_refs = series_ref_texts(*estimate, args.period.from, args.period.to);

  // The block is passed in by value and may carry earlier details, so the list is emptied before
  // filling.
  block.details.clear();
  if (!chosen.sums.empty()) {
    const std::string suffix = chosen.source == SessionSource::Estimate ? " (оценка по журналу регистрации)" : "";
    block.details.push_back(usual_and_peak("Одновременная работа по часам суток" + suffix, "Час",
                                           rows_by_hour_of_day(chosen.sums, args.day_utc_offset_s)));
    std::map<std::int64_t, std::vector<HourlySum>> by_day;
    // Keyed by day number so that rows run in date order; sorting by the printed label would not
    // ensure that.
    for (const auto& s : chosen.sums)
      if (const auto day = format::local_day(s.ts, args.day_utc_offset_s)) by_day[*day].push_back(s);
    std::vector<TableRow> rows;
    for (const auto& [day, group] : by_day)
      if (const auto label = format::day_month(day)) rows.push_back(usual_peak_row(*label, group));
    block.details.push_back(usual_and_peak("Одновременная работа по дням" + suffix, "День", std::move(rows)));
  }
  if (!server_sums.empty())
    block.details.push_back(usual_and_peak("Сеансы кластера по часам суток (весь сервер)", "Час",
                                           rows_by_hour_of_day(server_sums, args.day_utc_offset_s)));
  std::ranges::move(half->tables, std::back_inserter(block.details));

  block.sources.clear();
  if (chosen.source == SessionSource::Cluster) block.sources.push_back(EnableSource::Collector);
  if (chosen.source == SessionSource::Estimate) block.sources.push_back(EnableSource::Eventlog);
  const bool server_points = std::ranges::any_of(*server, [](const SeriesPoints& s) { return !s.points.empty(); });
  // The server series also comes from the collector, and excluding the cluster case keeps that
  // source from being listed twice.
  if (server_points && chosen.source != SessionSource::Cluster) block.sources.push_back(EnableSource::Collector);
  if (half->has_operations) block.sources.push_back(EnableSource::Techlog);
  // A gap is reported where cluster, estimate and server series all lack data. The parameter
  // called block does not hide the namespace, since a name before :: is not looked up among
  // variables.
  block::set_coverage(block, args.period.from, block::series_gaps(args.period.from, args.period.to, all));
  return build::BuiltBlock{std::move(block), std::nullopt};
}

}  // namespace qel_exec_reports::reports::blocks::users
