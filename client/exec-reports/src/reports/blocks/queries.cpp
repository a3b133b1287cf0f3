/*
 * Builds the block on slow reports and heavy database queries from two independent sources,
 * operations in the techlog and stored query statistics. First build reads both, then build_tables
 * picks a form by what is present: reports with queries, reports with a note about missing
 * queries, queries with a note about missing reports, or the plain request for the techlog. One
 * database filter governs both the reading of statistics and the titles, so they describe the same
 * scope.
 */
#include "qel_exec_reports/reports/blocks/queries.hpp"

#include <limits>
#include <map>

#include <fmt/format.h>

#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/helpers.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"

namespace qel_exec_reports::reports::blocks::queries {
namespace {

namespace ms = qel_metrics_store;
using block::unitless_column;

constexpr std::size_t kTopRows = 10;

std::int64_t non_negative(std::int64_t v) { return v < 0 ? 0 : v; }

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Addition can overflow only when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

TableCell count_cell(std::int64_t n) {
  const auto v = static_cast<std::uint64_t>(non_negative(n));
  return {format::group_thousands(v), static_cast<double>(v)};
}

// The text is made from microseconds, while the cell's number is in seconds: 2500000 gives 2.5.
TableCell time_cell(double us) { return {format::duration_us(us), us / 1e6}; }

// Zero or negative executions give a dash, which also avoids dividing by zero. For 4 executions
// and 6000000 microseconds the number is 1.5 seconds.
TableCell average_cell(std::int64_t executions, std::int64_t elapsed) {
  if (executions <= 0) return {"—", std::nullopt};
  const double avg = static_cast<double>(non_negative(elapsed)) / static_cast<double>(executions);
  return time_cell(avg);
}

// A filter applies only when exactly one infobase is chosen and the report is not for all;
// otherwise the statistics cover the whole server.
std::optional<std::string> database_filter(const build::BlockArgs& args) {
  if (args.infobase_labels.size() == 1 && !args.all) return args.infobase_labels.front();
  return std::nullopt;
}

std::string base_title(const build::BlockArgs& args, const std::optional<std::string>& filter) {
  if (!filter) return "Тяжёлые запросы всего сервера";
  return "Тяжёлые запросы базы " + args.infobase_name.value_or(*filter);
}

// Sums the hourly statistics by local day, in ascending order of date. Hours without a valid local
// day are skipped, and if no day is left the result is empty, so no bare table is shown.
std::optional<ReportTable> per_day_table(const build::BlockArgs& args, const ms::QueryStatsReport& stats, std::string title) {
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> days;
  for (const auto& hour : stats.by_hour) {
    const auto day = format::local_day(hour.hour, args.day_utc_offset_s);
    if (!day) continue;
    // The first access to a day creates both sums as zero.
    auto& [count, elapsed] = days[*day];
    count = add_saturating(count, hour.exec_count);
    elapsed = add_saturating(elapsed, hour.elapsed_us);
  }
  if (days.empty()) return std::nullopt;
  ReportTable table{std::move(title),
                    {unitless_column("day", "Дата"), unitless_column("count", "Выполнений"),
                     unitless_column("elapsed", "Суммарно"), unitless_column("average", "Среднее")},
                    {},
                    false};
  for (const auto& [day, sums] : days) {
    const auto& [count, elapsed] = sums;
    // The average comes from the day's sums, not from hourly averages, so hours with more
    // executions weigh more.
    table.rows.push_back({{{format::day_month(day).value_or(""), std::nullopt}, count_cell(count),
                           time_cell(static_cast<double>(non_negative(elapsed))), average_cell(count, elapsed)},
                          std::nullopt,
                          std::nullopt});
  }
  return table;
}

// Shows the leading rows in the order in which the statistics hold them, without sorting here. The
// title mentions the limit only when rows are cut: with 25 queries it says the first 10 of 25,
// with 10 or fewer it is the plain title.
ReportTable heavy_table(const ms::QueryStatsReport& stats, const std::string& base) {
  ReportTable table{stats.top.size() > kTopRows
                        ? fmt::format("{}, первые {} из {} по суммарной длительности", base, kTopRows, stats.top.size())
                        : base,
                    {unitless_column("query", "Запрос (номер в хранилище запросов)"), unitless_column("count", "Выполнений"),
                     unitless_column("elapsed", "Суммарно"), unitless_column("average", "Среднее"),
                     unitless_column("worker", "Процессор"), unitless_column("reads", "Чтения")},
                    {},
                    false};
  for (std::size_t i = 0; i < stats.top.size() && i < kTopRows; ++i)
    table.rows.push_back(query_row(stats.top[i].query_hash, stats.top[i].totals));
  // The row for the whole server comes on top of the limit of ten.
  if (stats.legacy) table.rows.push_back(query_row("весь сервер, до разбивки по базам", *stats.legacy));
  return table;
}

// The sums cover all the top queries, including those that heavy_table cuts off, but not the
// legacy totals. No executions, 1 to 29, and 30 or more give three different texts; 12 executions,
// for instance, read as too little data.
BlockHeadline statistics_headline(const ms::QueryStatsReport& stats, bool filtered) {
  std::uint64_t q = 0;
  std::int64_t elapsed = 0;
  for (const auto& row : stats.top) {
    const auto e = static_cast<std::uint64_t>(non_negative(row.totals.exec_count));
    q = __builtin_add_overflow(q, e, &q) ? std::numeric_limits<std::uint64_t>::max() : q;
    elapsed = add_saturating(elapsed, row.totals.elapsed_us);
  }
  std::string text;
  if (q == 0) {
    text = filtered ? "по этой базе тяжёлых запросов нет" : "за период тяжёлых запросов нет";
  } else if (q < 30) {
    text = fmt::format("мало данных ({})", format::counted(q, format::kExecutions));
  } else {
    text = fmt::format("тяжёлые запросы: {} {} · всего {}", format::group_thousands(q), format::plural(q, format::kExecutions),
                       format::duration_us(elapsed < 1 ? 0.0 : static_cast<double>(elapsed)));
  }
  return {std::move(text), std::nullopt, "", std::nullopt};
}

}  // namespace

ReportTable note_table(std::string title, std::string text) {
  return {std::move(title), {unitless_column("note", "Что видно")}, {{{{std::move(text), std::nullopt}}, std::nullopt, std::nullopt}}, false};
}

// The cells must keep the order of the columns in heavy_table. Negative times and counts are shown
// as zero.
TableRow query_row(std::string hash, const ms::QueryTotals& totals) {
  const auto elapsed = non_negative(totals.elapsed_us);
  return {{{std::move(hash), std::nullopt}, count_cell(totals.exec_count), time_cell(static_cast<double>(elapsed)),
           average_cell(totals.exec_count, elapsed), time_cell(static_cast<double>(non_negative(totals.worker_us))),
           count_cell(totals.logical_reads)},
          std::nullopt,
          std::nullopt};
}

ReportBlock build_tables(const build::BlockArgs& args, const operations::LoadedOperations& reports,
                         const ms::QueryStatsReport& stats, const std::optional<operations::Comparisons>& comparisons) {
  ReportBlock block = needs_techlog(BlockId::Queries, args, reports);
  const bool present = !stats.top.empty() || stats.legacy.has_value();
  const bool report_path = !reports.covered_hours.empty();
  const auto filter = database_filter(args);
  const std::string base = base_title(args, filter);
  if (report_path) {
    // The statistics are named as a source only if they have something to show; the headline here
    // still speaks of reports.
    if (present) block.sources.push_back(EnableSource::Dbms);
    const auto& ops = reports.summaries;
    block.headline = operations::kind_headline(ops, comparisons, "отчётов в техжурнале нет", format::kReports);
    ReportTable table{"Отчёты", operations::table_columns(), operations::row_with_apdex(ops, args.infobase_labels.size() > 1), true};
    table.columns.push_back(unitless_column("apdex", "APDEX"));
    if (comparisons) operations::add_change_column(table, ops, *comparisons);
    if (!table.rows.empty()) {
      block.details.push_back(std::move(table));
      const auto worst = std::ranges::find_if(ops, [](const auto& op) { return op.durations.count() > 0; });
      if (worst != ops.end()) block.details.push_back(operations::time_split(*worst, args.period, false, args.day_utc_offset_s));
    }
  } else if (present) {
    // Without techlog hours the block is made to rest on the query statistics: days, state,
    // sources and gaps are recomputed from their hours, and the request to enable a source is
    // withdrawn.
    std::vector<std::int64_t> hours;
    for (const auto& hour : stats.by_hour) hours.push_back(hour.hour);
    block.history.days = format::distinct_days(hours, args.day_utc_offset_s);
    // Fewer than seven distinct local days of statistics count as still collecting.
    block.state = block.history.days < 7 ? BlockState::Collecting : BlockState::Ready;
    block.enable_source.reset();
    block.sources = {EnableSource::Dbms};
    block.coverage_gaps = block::coverage_gaps(args.period.from, args.period.to, hours);
    block.headline = statistics_headline(stats, filter.has_value());
    block.details.push_back(note_table("Скорость отчётов", "нужен техжурнал"));
  } else {
    return block;
  }
  // Reached without statistics only on the techlog path, so the note follows the report tables. It
  // tells a period without records from history that isn't collected.
  if (!present) {
    block.details.push_back(note_table(base, stats.has_data ? "история запросов ведётся, за период записей нет"
                                                            : "история запросов не собирается"));
    return block;
  }
  block.details.push_back(heavy_table(stats, base));
  if (auto per_day = per_day_table(args, stats, base + " по дням")) block.details.push_back(std::move(*per_day));
  return block;
}

ms::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock) {
  auto loaded = operations::load(args, {args.period, operations::rows_of_kind(OperationKind::Report), ms::Breakdown::PerDay, false});
  if (!loaded) return std::unexpected(loaded.error());
  auto comparisons = operations::load_kind(args, false, operations::rows_of_kind(OperationKind::Report));
  if (!comparisons) return std::unexpected(comparisons.error());
  // Uses the same filter as the titles in build_tables; a different one here would put one
  // infobase's name over another scope.
  auto stats = ms::query_stats::read_report(args.store, args.period.from, args.period.to, database_filter(args));
  if (!stats) return std::unexpected(stats.error());
  return build::BuiltBlock{build_tables(args, *loaded, *stats, *comparisons), std::nullopt};
}

}  // namespace qel_exec_reports::reports::blocks::queries
