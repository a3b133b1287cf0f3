// The infobases view of a report over all infobases: the summary by
// infobase and the share of the server's sessions by hour of the day.
#include "qel_exec_reports/reports/blocks/infobases_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/passport_lists.hpp"
#include "qel_exec_reports/reports/blocks/users.hpp"
#include "qel_exec_reports/reports/helpers.hpp"

namespace qel_exec_reports::reports::blocks::passport {

namespace {

namespace ms = qel_metrics_store;

// Keys are built here both for reading the series and for matching a read series back to its
// infobase in server_hours, so the two uses can't drift apart.
std::string sessions_key(const std::string& label) { return fmt::format("cluster.{}.sessions", label); }

std::string estimate_key(const std::string& label) { return fmt::format("eventlog.{}.sessions_estimate", label); }

// The one series of the key among those read, as a read of that key alone gives it.
std::vector<SeriesPoints> series_with_key(const std::vector<SeriesPoints>& read, const std::string& key) {
  std::vector<SeriesPoints> out;
  for (const auto& series : read)
    if (series.key == key) out.push_back(series);
  return out;
}

// Rounding affects the shown text alone: callers put the unrounded share into the number of the
// same cell.
std::string whole_percent(double share) { return format::one_decimal(std::round(share)); }

// Joins the server's hourly averages with those of the infobases by exact timestamp. The server's
// points decide which hours exist, so an infobase value without a server total is dropped and no
// share is ever taken of an unknown total. The ordered map makes the result ascend by time.
std::vector<SessionHour> server_hours(const std::vector<SeriesPoints>& server, const std::vector<SeriesPoints>& per_base,
                                      const std::vector<build::SelectedInfobase>& infobases) {
  std::map<std::int64_t, SessionHour> by_ts;
  for (const auto& series : server)
    for (const auto& point : series.points) by_ts[point.ts] = SessionHour{point.ts, point.avg_value, {}};
  for (const auto& series : per_base) {
    // A series key carries the label inside it, so the owner is found by rebuilding the key of
    // each infobase. A series that matches none is skipped.
    const auto owner = std::ranges::find_if(infobases, [&](const auto& b) { return sessions_key(b.label) == series.key; });
    if (owner == infobases.end()) continue;
    for (const auto& point : series.points)
      if (const auto hour = by_ts.find(point.ts); hour != by_ts.end()) hour->second.by_label[owner->label] = point.avg_value;
  }
  std::vector<SessionHour> hours;
  // An hour in which no selected infobase has a value says nothing about shares. Dropping it here
  // lets infobases_view treat an empty result as a reason to leave out the hourly table.
  for (auto& [ts, hour] : by_ts)
    if (!hour.by_label.empty()) hours.push_back(std::move(hour));
  return hours;
}

// What is gathered for one infobase before it becomes a table row. An empty optional means that
// the figure is unknown, which summary_row shows differently from zero.
struct InfobaseRow {
  users::ClusterSessions sessions;
  std::optional<double> errors;
  // Jobs started come first and failed ones second; summary_row prints them the other way round.
  std::optional<std::pair<double, double>> jobs;
  std::optional<double> share;
  // Borrowed from the caller's list of infobases, which has to outlive the row.
  const build::SelectedInfobase* infobase = nullptr;
};

// The estimate mark goes into the text alone, so the number stays comparable between measured and
// estimated rows.
TableCell sessions_cell(const std::optional<double>& number, bool estimated, std::string_view missing) {
  if (!number) return {std::string(missing), std::nullopt};
  return {format::one_decimal(*number) + (estimated ? " (оценка)" : ""), *number};
}

TableRow summary_row(const InfobaseRow& row) {
  TableRow out{{{row.infobase->name, std::nullopt}}, row.sessions.series_ref, std::nullopt};
  // With hours on record but no usual level the cell says that nobody worked; without hours it
  // says that there is no data.
  out.cells.push_back(sessions_cell(row.sessions.usual, row.sessions.estimated, row.sessions.has_hours ? "не работали" : "нет данных"));
  out.cells.push_back(sessions_cell(row.sessions.peak, row.sessions.estimated, "нет данных"));
  out.cells.push_back(row.share ? TableCell{whole_percent(*row.share), *row.share} : TableCell{"—", std::nullopt});
  out.cells.push_back(row.errors ? TableCell{format::one_decimal(*row.errors), *row.errors} : TableCell{"нет данных", std::nullopt});
  if (row.jobs) {
    // With 40 started and 3 failed the text reads as 3 out of 40, and the cell's number is the 3,
    // since the column is about failures.
    out.cells.push_back({fmt::format("{} из {}", format::one_decimal(row.jobs->second), format::one_decimal(row.jobs->first)),
                         row.jobs->second});
  } else {
    out.cells.push_back({"нет данных", std::nullopt});
  }
  return out;
}

// Puts the busiest infobases first. A missing usual level counts as -1, which places it below a
// real zero, and the stable sort leaves equal rows in the order of the selection. Rows are taken
// by value because they are reordered here.
ReportTable summary_table(std::vector<InfobaseRow> rows) {
  std::ranges::stable_sort(rows, [](const InfobaseRow& a, const InfobaseRow& b) {
    return std::strong_order(a.sessions.usual.value_or(-1.0), b.sessions.usual.value_or(-1.0)) > 0;
  });
  ReportTable table{"По базам",
                    {block::table_column("base", "База", ""), block::table_column("usual", "Обычно одновременно", "сеансов"),
                     block::table_column("peak", "Пик", "сеансов"), block::table_column("share", "Доля сеансов на сервере", "%"),
                     block::table_column("errors", "Ошибки журнала регистрации", ""),
                     block::table_column("jobs_failed", "Фоновые задания с ошибкой", "")},
                    {},
                    false};
  for (const auto& row : rows) table.rows.push_back(summary_row(row));
  return table;
}

// The rest of the server over the hours in which every infobase has a value.
TableCell rest_cell(const std::vector<SessionHour>& group, const std::vector<build::SelectedInfobase>& infobases) {
  double total = 0;
  double bases = 0;
  bool any = false;
  for (const auto& hour : group) {
    // If one infobase has no value for the hour, its sessions would be counted as part of the
    // rest, so the whole hour is left out.
    if (!std::ranges::all_of(infobases, [&](const auto& b) { return hour.by_label.contains(b.label); })) continue;
    any = true;
    total += hour.total;
    for (const auto& b : infobases) bases += hour.by_label.at(b.label);
  }
  if (!any || total <= 0) return {"—", std::nullopt};
  // With a server total of 50 and infobases at 20 and 15 the rest is 100 - 70 = 30. The lower
  // bound of zero covers averages of the infobases that add up to more than the server's.
  const double rest = std::max(0.0, 100 - 100 * bases / total);
  return {whole_percent(rest), rest};
}

// Gathers the same local hour of different days into one group and makes one row per hour of day
// that occurs. The cells follow the order of share_columns: the hour, the infobases as selected,
// then the rest.
ReportTable share_by_hour(const std::vector<SessionHour>& hours, const std::vector<build::SelectedInfobase>& infobases,
                          std::int32_t offset) {
  std::map<int, std::vector<SessionHour>> groups;
  for (const auto& hour : hours) {
    if (!format::local_day(hour.ts, offset)) continue;
    const std::int64_t local = format::saturating_add(hour.ts, offset);
    // The remainder of a negative time is negative in C++, so a day is added and the remainder
    // taken again. A local time of -3600 becomes 82800, which is hour 23.
    groups[static_cast<int>((((local % 86400) + 86400) % 86400) / 3600)].push_back(hour);
  }
  std::vector<ShareGroup> columns;
  for (const auto& b : infobases) columns.push_back({b.label, b.name});
  ReportTable table{"Доля сеансов на сервере по часам суток", share_columns(columns), {}, false};
  for (const auto& [hour, group] : groups) {
    TableRow row{{{fmt::format("{:02}:00", hour), std::nullopt}}, std::nullopt, std::nullopt};
    for (const auto& b : infobases) {
      // Each share covers the hours in which that infobase has a value, while the rest needs hours
      // with all of them, so a row need not add up to 100. Take two hours with 100 sessions each
      // on the server, A at 50 and 10, and B at 30 in the first alone: A gets 30, B gets 30 and
      // the rest gets 20.
      const auto share = session_share(group, b.label);
      row.cells.push_back(share ? TableCell{whole_percent(*share), *share} : TableCell{"—", std::nullopt});
    }
    row.cells.push_back(rest_cell(group, infobases));
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace

// Divides sums rather than averaging hourly percentages, so busy hours weigh more: 10 of 20 and 10
// of 80 give 20 %, not 31.25 %. Hours without the label add to neither sum. The result is empty if
// no hour has the label or the total is not positive.
std::optional<double> session_share(const std::vector<SessionHour>& hours, const std::string& label) {
  double sessions = 0;
  double total = 0;
  bool any = false;
  for (const auto& hour : hours) {
    const auto value = hour.by_label.find(label);
    if (value == hour.by_label.end()) continue;
    any = true;
    sessions += value->second;
    total += hour.total;
  }
  if (!any || total <= 0) return std::nullopt;
  return 100 * sessions / total;
}

// Does all its reads before building the tables, and the first one to fail ends the call with its
// error. An empty selection is a success without a view.
ms::StoreResult<std::optional<InfobasesView>> infobases_view(ms::MetricsStore& store, const SeriesCatalog& catalog,
                                                             const std::vector<build::SelectedInfobase>& infobases,
                                                             std::int32_t day_utc_offset_s, ReportPeriod period) {
  if (infobases.empty()) return std::optional<InfobasesView>{};
  std::vector<std::string> keys;
  std::vector<std::string> labels;
  for (const auto& b : infobases) {
    keys.push_back(sessions_key(b.label));
    labels.push_back(b.label);
  }
  auto per_base = read_hourly_points(store, catalog, keys, period.from, period.to);
  if (!per_base) return std::unexpected(std::move(per_base.error()));
  auto server = read_hourly_points(store, catalog, {"cluster.sessions"}, period.from, period.to);
  if (!server) return std::unexpected(std::move(server.error()));
  const auto hours = server_hours(*server, *per_base, infobases);

  auto errors = build::eventlog_field_by_base(store, labels, period, "errors");
  if (!errors) return std::unexpected(std::move(errors.error()));
  auto started = build::eventlog_field_by_base(store, labels, period, "jobs_started");
  if (!started) return std::unexpected(std::move(started.error()));
  auto failed = build::eventlog_field_by_base(store, labels, period, "jobs_failed");
  if (!failed) return std::unexpected(std::move(failed.error()));

  std::vector<InfobaseRow> rows;
  // Each infobase's cluster series is among those read for the shares: the
  // estimates alone are still to read, all in one go.
  std::vector<std::string> estimate_keys;
  for (const auto& b : infobases) estimate_keys.push_back(estimate_key(b.label));
  auto estimates = read_hourly_points(store, catalog, estimate_keys, period.from, period.to);
  if (!estimates) return std::unexpected(std::move(estimates.error()));
  for (const auto& b : infobases) {
    auto sessions = users::sessions_of(series_with_key(*per_base, sessions_key(b.label)),
                                       series_with_key(*estimates, estimate_key(b.label)), period);
    // The row keeps the address of b, so the loop has to go by reference: a copy would be gone by
    // the time summary_table reads the name.
    InfobaseRow row{std::move(sessions), std::nullopt, std::nullopt, session_share(hours, b.label), &b};
    if (const auto e = errors->find(b.label); e != errors->end()) row.errors = e->second;
    if (const auto s = started->find(b.label); s != started->end()) {
      const auto f = failed->find(b.label);
      // An infobase with started jobs but no entry for failed ones counts as having zero failures.
      // Without an entry for started jobs the pair stays empty and the cell shows no data.
      row.jobs = std::pair{s->second, f != failed->end() ? f->second : 0.0};
    }
    rows.push_back(std::move(row));
  }
  InfobasesView view{summary_table(std::move(rows)), std::nullopt};
  if (!hours.empty()) view.share_by_hour = share_by_hour(hours, infobases, day_utc_offset_s);
  return std::optional(std::move(view));
}

}  // namespace qel_exec_reports::reports::blocks::passport
