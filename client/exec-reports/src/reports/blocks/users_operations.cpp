/*
 * Turns logged operations that people start into the operations half of the users block: a
 * headline share, an Apdex comparison, tables per kind and a table of durations against active
 * users. operations_half loads the period once and hands the result to the helpers, while the
 * comparison loads the other period and weekly history itself. Durations are held in sketches, so
 * counts and quantiles come from merged distributions and not from averages. Operations without a
 * target stay out of the share and of the period scores.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/queries.hpp"
#include "qel_exec_reports/reports/blocks/users.hpp"
#include "qel_exec_reports/reports/operation_load.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"

namespace qel_exec_reports::reports::blocks::users {
namespace {

namespace ms = qel_metrics_store;
using operations::OperationSummary;
// 128 bits leave room for multiplying summed 64-bit counts by 200 in the rounding formulas.
__extension__ using Wide = unsigned __int128;

constexpr std::array<OperationKind, 3> kHumanKinds{OperationKind::FormOpen, OperationKind::Posting, OperationKind::Report};

// A kind text that cannot be parsed counts as not human.
bool human(std::string_view kind_text) {
  const auto kind = operations::kind_from_str(kind_text);
  return kind && std::ranges::find(kHumanKinds, *kind) != kHumanKinds.end();
}

// Gathers Apdex counts over many sketches, each with its own target, and divides once at the end,
// so every execution weighs the same.
struct ApdexSums {
  Wide satisfied = 0;
  Wide tolerating = 0;
  Wide total = 0;

  void add(const ms::Sketch& sketch, std::uint64_t target_us) {
    const std::uint64_t n = sketch.count();
    if (n == 0) return;
    const std::uint64_t s = sketch.count_at_most(target_us);
    // Calls up to four times the target are tolerated. If that product would overflow, all calls
    // are taken to be within it.
    const std::uint64_t f = target_us > std::numeric_limits<std::uint64_t>::max() / 4 ? n : sketch.count_at_most(target_us * 4);
    satisfied += s;
    // The guard keeps the unsigned difference from wrapping should the wider count come out
    // smaller.
    tolerating += f >= s ? f - s : 0;
    total += n;
  }
  std::optional<double> value() const {
    if (total == 0) return std::nullopt;
    // Computes satisfied plus half of tolerating over total, in hundredths, rounded half up in
    // integers. With 7 satisfied, 2 tolerating and 10 in total, 1610 / 20 gives 80, returned as
    // 0.80.
    const Wide h = (Wide{200} * satisfied + Wide{100} * tolerating + total) / (Wide{2} * total);
    return static_cast<double>(h >= 100 ? 100 : static_cast<unsigned>(h)) / 100.0;
  }
};

std::uint64_t saturating_count(Wide n) {
  return n > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(n);
}

ms::ops_report::Filter human_filter(const build::BlockArgs& args) {
  // The filter holds a reference to the labels, so args must outlive it.
  return [&labels = args.infobase_labels](const ms::OperationKeyEntry& key) {
    return operations::key_in_scope(labels, false, key) && human(key.kind);
  };
}

// Tests the kind alone; unlike human_filter it does not look at the infobase labels.
operations::KeyFilter human_kinds() {
  return [](const ms::OperationKeyEntry& key) { return human(key.kind); };
}

// A target set in args goes before the default for the kind; 0 is returned when neither exists.
std::uint64_t target_of_kind(const build::BlockArgs& args, OperationKind kind) {
  if (const auto found = args.apdex_targets.find(kind); found != args.apdex_targets.end()) return found->second;
  return apdex::default_target_us(kind).value_or(0);
}

// Yields a share, or a note saying why there is none, but not both. Both stay empty when
// operations exist but none with a target was executed.
std::pair<std::optional<std::string>, std::optional<std::string>> norm_and_note(const operations::LoadedOperations& loaded) {
  if (loaded.covered_hours.empty())
    return {std::nullopt, fmt::format("APDEX — {}", loaded.index_reached_period ? "в техжурнале нет вызовов сервера (событие CALL)"
                                                                                 : "нужен техжурнал")};
  if (loaded.summaries.empty()) return {std::nullopt, "людских операций в техжурнале нет"};
  Wide within = 0;
  Wide total = 0;
  for (const auto& op : loaded.summaries) {
    if (op.target_origin == static_cast<std::uint8_t>(apdex::TargetSource::None) || op.durations.count() == 0) continue;
    within += op.durations.count_at_most(op.target_us);
    total += op.durations.count();
  }
  if (total == 0) return {};
  // Rounds half up: 2 of 3 within target is 403 / 6, so 67. Tolerated calls do not count here,
  // which makes this a different figure from Apdex.
  const Wide p = (Wide{200} * within + total) / (Wide{2} * total);
  return {fmt::format("в норме {} % операций", p >= 100 ? 100U : static_cast<unsigned>(p)), std::nullopt};
}

// args.compare must be set, as it is dereferenced without a check; operations_half tests it first.
ms::StoreResult<ReportChange> apdex_change(const build::BlockArgs& args, const operations::LoadedOperations& current) {
  const ReportPeriod compare_period = *args.compare;
  auto previous = operations::load(args, {compare_period, human_kinds(), ms::Breakdown::None, false});
  if (!previous) return std::unexpected(previous.error());
  auto weekly = ms::ops_report::operation_week_series(args.store, operations::reader(args), args.period.from, human_filter(args));
  if (!weekly) return std::unexpected(weekly.error());
  operations::compare::ChangeInput input;
  const auto now = server_apdex(current.summaries);
  const auto before = server_apdex(previous->summaries);
  input.current = now ? now->value : 0.0;
  input.previous = before ? before->value : 0.0;
  // A period without a score is passed as 0.0, and its count of 0 tells it apart from a real score
  // of zero.
  input.n_current = now ? now->executions : 0;
  input.n_previous = before ? before->executions : 0;
  for (std::size_t w = 0; w < 8; ++w) {
    ApdexSums sums;
    for (const auto& series : *weekly)
      if (const auto kind = operations::kind_from_str(series.key.kind); kind && human(series.key.kind))
        sums.add(series.weeks[w], target_of_kind(args, *kind));
    // A week without calls is pushed as an empty value, so that positions in the list still match
    // weeks.
    input.weekly.push_back(sums.value());
  }
  auto rules_now = rules_versions(args, args.period);
  if (!rules_now) return std::unexpected(rules_now.error());
  auto rules_before = rules_versions(args, compare_period);
  if (!rules_before) return std::unexpected(rules_before.error());
  input.rules_current = std::move(*rules_now);
  input.rules_previous = std::move(*rules_before);
  return operations::compare::verdict_text(input, operations::compare::ComparisonMode::ApdexHundredths);
}

// Gives one table per kind in fixed order; a kind without rows gets a note table, so the reader
// sees that it was looked for.
std::vector<ReportTable> kind_tables(const std::vector<OperationSummary>& ops, bool several) {
  struct KindTable {
    OperationKind kind;
    const char* title;
    const char* none;
  };
  static constexpr std::array<KindTable, 3> kTables{{{OperationKind::FormOpen, "Открытие форм", "открытий форм в техжурнале нет"},
                                                     {OperationKind::Posting, "Проведение", "проведений в техжурнале нет"},
                                                     {OperationKind::Report, "Отчёты", "отчётов в техжурнале нет"}}};
  std::vector<ReportTable> out;
  for (const auto& t : kTables) {
    auto rows = operations::row_with_apdex_of_kind(ops, t.kind, several);
    if (rows.empty()) {
      out.push_back(queries::note_table(t.title, t.none));
      continue;
    }
    auto columns = operations::table_columns();
    columns.push_back(block::unitless_column("apdex", "APDEX"));
    out.push_back({t.title, std::move(columns), std::move(rows), true});
  }
  return out;
}

}  // namespace

// Sums the infobases per hour, so a person working in two of them counts twice. Hours without
// readings are absent from the map and not zero, which peak_active_users and users_band_table rely
// on.
ms::StoreResult<std::map<std::int64_t, double>> active_users_by_base(ms::MetricsStore& store, const SeriesCatalog& catalog,
                                                                    const std::vector<std::string>& labels, std::int64_t from,
                                                                    std::int64_t to) {
  std::vector<std::string> keys;
  for (const auto& label : labels) keys.push_back(fmt::format("techlog.{}.active_users", label));
  auto series = read_hourly_points(store, catalog, keys, from, to);
  if (!series) return std::unexpected(series.error());
  std::map<std::int64_t, double> out;
  for (const auto& s : *series)
    for (const auto& p : s.points) out[p.ts] += p.avg_value;
  return out;
}

// Empty when no operation with a target was executed. The execution count is capped to 64 bits.
std::optional<ServerApdex> server_apdex(std::span<const OperationSummary> ops) {
  ApdexSums sums;
  for (const auto& op : ops)
    if (op.target_origin != static_cast<std::uint8_t>(apdex::TargetSource::None)) sums.add(op.durations, op.target_us);
  const auto value = sums.value();
  if (!value) return std::nullopt;
  return ServerApdex{*value, saturating_count(sums.total)};
}

// Merges the versions of all matching records into one set, so repeats vanish and two periods can
// be compared directly.
ms::StoreResult<std::set<std::string>> rules_versions(const build::BlockArgs& args, ReportPeriod period) {
  auto records = ms::ops_report::operation_rules_versions(args.store, period.from, period.to, human_filter(args));
  if (!records) return std::unexpected(records.error());
  std::set<std::string> out;
  for (const auto& r : *records) out.insert(r.rules_versions.begin(), r.rules_versions.end());
  return out;
}

// Pools the calls of hours with a similar number of users and shows their median and 95th
// percentile. Hours without a user reading are skipped, and with no usable hour there is no table.
std::optional<ReportTable> users_band_table(const std::map<std::int64_t, ms::Sketch>& hours,
                                            const std::map<std::int64_t, double>& active_users, bool several_infobases) {
  struct Band {
    std::uint64_t hours = 0;
    ms::Sketch sketch;
  };
  std::map<std::uint64_t, Band> bands;
  for (const auto& [hour, sketch] : hours) {
    const auto found = active_users.find(hour);
    if (found == active_users.end()) continue;
    const double rounded = std::round(found->second);
    // Written as a negated comparison so that NaN also becomes 0. The upper bound is 2 to the
    // 64th, from which the conversion would be undefined.
    const std::uint64_t users = !(rounded > 0) ? 0
                                : rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                    : static_cast<std::uint64_t>(rounded);
    // Zero must be dropped before the band formula, where users - 1 would wrap.
    if (users == 0) continue;
    // Bands are five wide and keyed by their lowest count: 5 users give 1, 6 give 6, and 12 give 5
    // * 2 + 1 = 11.
    auto& band = bands[5 * ((users - 1) / 5) + 1];
    ++band.hours;
    // Merging sketches weighs each call equally, so busy hours shape the quantiles more than quiet
    // ones.
    band.sketch.merge(sketch);
  }
  if (bands.empty()) return std::nullopt;
  ReportTable table;
  table.title = several_infobases ? "Время операций против числа активных пользователей (сумма по базам, человек в двух базах "
                                    "считается дважды)"
                                  : "Время операций против числа активных пользователей";
  table.columns = {block::unitless_column("users", "Пользователей"), block::unitless_column("hours", "Часов"),
                   block::unitless_column("median", "Медиана"), block::unitless_column("p95", "95 %")};
  for (const auto& [lo, band] : bands) {
    const std::uint64_t hi = lo > std::numeric_limits<std::uint64_t>::max() - 4 ? lo : lo + 4;
    TableRow row;
    // The numeric value is the band's midpoint, halved before adding so that the sum cannot
    // overflow: 11 and 15 give 5 + 7 + 1 = 13.
    row.cells.push_back({fmt::format("{}–{}", lo, hi), static_cast<double>(lo / 2 + hi / 2 + (lo % 2 + hi % 2) / 2)});
    row.cells.push_back({format::group_thousands(band.hours), static_cast<double>(band.hours)});
    const std::uint64_t n = band.sketch.count();
    const auto median = band.sketch.quantile(0.5);
    const auto p95 = band.sketch.quantile(0.95);
    // With fewer than 30 calls the row stays, but shows the call count instead of quantiles.
    if (n >= 30 && median && p95) {
      row.cells.push_back({format::duration_us(*median), *median / 1e6});
      row.cells.push_back({format::duration_us(*p95), *p95 / 1e6});
    } else {
      row.cells.push_back({n < 30 ? fmt::format("мало данных ({})", format::counted(n, format::kCalls)) : "", std::nullopt});
      row.cells.push_back({"—", std::nullopt});
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

// active_users must cover the same period, since its hours are matched to the loaded sketches by
// timestamp.
ms::StoreResult<OperationsHalf> operations_half(const build::BlockArgs& args, const std::map<std::int64_t, double>& active_users) {
  auto loaded = operations::load(args, {args.period, human_kinds(), ms::Breakdown::AllPerHourAndDay, false});
  if (!loaded) return std::unexpected(loaded.error());
  OperationsHalf half;
  half.has_operations = !loaded->summaries.empty();
  std::tie(half.norm, half.note) = norm_and_note(*loaded);
  const bool hours = !loaded->covered_hours.empty();
  // Without covered hours the comparison is skipped, which also saves its store reads.
  if (hours && args.compare) {
    auto change = apdex_change(args, *loaded);
    if (!change) return std::unexpected(change.error());
    half.change = std::move(*change);
  }
  if (hours) {
    half.tables = kind_tables(loaded->summaries, args.infobase_labels.size() > 1);
    const auto& ops = loaded->summaries;
    // Takes the first operation with recorded durations, so the choice depends on the order in
    // which load returns the summaries.
    const auto worst = std::ranges::find_if(ops, [](const auto& op) { return op.durations.count() > 0; });
    if (worst != ops.end()) half.tables.push_back(operations::time_split(*worst, args.period, false, args.day_utc_offset_s));
  }
  if (auto bands = users_band_table(loaded->hour_sketches, active_users, args.infobase_labels.size() > 1))
    half.tables.push_back(std::move(*bands));
  return half;
}

}  // namespace qel_exec_reports::reports::blocks::users
