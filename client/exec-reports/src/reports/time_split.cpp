/*
 * Turns the summary of one operation into a small table of details: its usual duration, the spread
 * of durations, the split between SQL, locks and code, and the medians by local day. time_split
 * collects up to four entries, and time_split_rows keeps those that have text. The same shares,
 * bins and day lists feed both the text drawn with block characters and the chart data, so the two
 * agree. Missing data travels as nullopt or an empty vector, not as an error.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"

namespace qel_exec_reports::reports::operations {
namespace {

namespace ms = qel_metrics_store;

constexpr std::array<std::string_view, 8> kLevels{"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// The negated test sends NaN to 0 along with negatives, and the upper bound is 2^64: casting a
// double outside the integer's range is undefined behaviour.
std::uint64_t to_u64(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// Integer percentage rounded half up: 1 of 8 gives (200 + 8) / 16 = 13. The 128-bit type keeps 200
// * part from overflowing. The total must not be zero.
std::uint64_t share(std::uint64_t part, std::uint64_t total) {
  __extension__ using Wide = unsigned __int128;
  const Wide p = (Wide{200} * part + total) / (Wide{2} * total);
  return p > std::numeric_limits<std::uint64_t>::max() ? 100 : static_cast<std::uint64_t>(p);
}

// A full block is 10 % and a half block 5 %; adding 2 rounds to the nearest 5, so 43 becomes 45
// and draws four and a half blocks. Shares below 3 % draw nothing, not even the leading space.
std::string bar(std::uint64_t p) {
  const std::uint64_t i = p > std::numeric_limits<std::uint64_t>::max() - 2 ? p : p + 2;
  if (i <= 4) return "";
  std::string out = " ";
  for (std::uint64_t k = 0; k < i / 10 && k < 100; ++k) out += "█";
  if ((i / 5) % 2 == 1) out += "▌";
  return out;
}

// Takes the date from near the middle of the day's bucket, so a start some hours away from local
// midnight does not by itself decide the day.
std::optional<std::int64_t> noon_day(std::int64_t day_start, std::int32_t offset) {
  return format::local_day(format::saturating_add(day_start, 43'199), offset);
}

std::string iso_date(std::int64_t day) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace

// The sum saturates instead of wrapping, and a zero total returns early because share divides by
// it. Shares are rounded one by one, so they need not add up to 100: three equal parts give 33
// each.
std::optional<SplitChart> split_shares(const OperationSummary& operation) {
  if (!operation.time_split) return std::nullopt;
  const auto& [sql, lock, code] = *operation.time_split;
  std::uint64_t total = 0;
  for (const auto part : {sql, lock, code})
    total = __builtin_add_overflow(total, part, &total) ? std::numeric_limits<std::uint64_t>::max() : total;
  if (total == 0) return std::nullopt;
  return SplitChart{share(sql, total), share(lock, total), share(code, total)};
}

std::optional<std::string> split_categories(const OperationSummary& operation) {
  const auto shares = split_shares(operation);
  if (!shares) return std::nullopt;
  const auto item = [](std::string_view name, std::uint64_t p) { return fmt::format("{} {} %{}", name, p, bar(p)); };
  return fmt::format("{} · {} · {}", item("SQL", shares->sql_pct), item("блокировки", shares->lock_pct),
                     item("код 1С", shares->code_pct));
}

// Cuts the range into 1 to 12 bins whose edges grow by a constant factor, aiming at steps of at
// most 10 %. From 100 to 200 us, ln 2 / ln 1.1 = 7.27 gives 8 bins; wider ranges stop at 12
// coarser ones. The low end is raised to 1 because the ratio and the logarithm need a nonzero
// divisor.
std::vector<SpreadBin> spread_bins(const ms::Sketch& sketch) {
  if (sketch.count() == 0) return {};
  const std::uint64_t low = std::max<std::uint64_t>(sketch.min(), 1);
  const std::uint64_t high = std::max(sketch.max(), low);
  const double ratio = static_cast<double>(high) / static_cast<double>(low);
  std::uint64_t bins = to_u64(std::ceil(std::log(ratio) / std::log(1.1)));
  if (bins == 0) bins = 1;
  if (bins > 12) bins = 12;
  std::vector<SpreadBin> out;
  std::uint64_t previous = sketch.min();
  std::uint64_t below = 0;
  for (std::uint64_t k = 1; k <= bins; ++k) {
    // The last edge is the maximum itself, so rounding in pow cannot leave the slowest executions
    // out.
    const std::uint64_t edge =
        k == bins ? high : to_u64(std::round(static_cast<double>(low) * std::pow(ratio, static_cast<double>(k) / bins)));
    const std::uint64_t at_most = sketch.count_at_most(edge);
    // Counts are differences of cumulative counts, so an execution on an edge belongs to the bin
    // that ends there. A cumulative count that falls gives 0 instead of wrapping.
    out.push_back({previous, edge, at_most >= below ? at_most - below : 0});
    below = at_most;
    previous = edge;
  }
  return out;
}

std::optional<std::string> spread_text(const ms::Sketch& sketch) {
  const auto bins = spread_bins(sketch);
  if (bins.empty()) return std::nullopt;
  std::uint64_t most = 0;
  for (const auto& b : bins) most = std::max(most, b.count);
  std::string chars;
  for (const auto& b : bins) {
    if (most == 0 || b.count == 0) {
      chars += "·";
      continue;
    }
    __extension__ using Wide = unsigned __int128;
    // Rounds up so that a bin with any executions gets at least the lowest bar: with a maximum of
    // 50, a count of 1 gives (8 + 49) / 50 = 1. The dot is left for empty bins.
    const auto level = static_cast<std::size_t>((Wide{8} * b.count + most - 1) / most);
    chars += kLevels[std::clamp<std::size_t>(level, 1, 8) - 1];
  }
  return fmt::format("{} {} {}", format::duration_us(static_cast<double>(bins.front().lo_us)), chars,
                     format::duration_us(static_cast<double>(bins.back().hi_us)));
}

std::vector<DayPoint> day_points(const std::map<std::int64_t, ms::Sketch>& days, std::int32_t offset) {
  std::vector<DayPoint> out;
  for (const auto& [start, sketch] : days) {
    const auto day = noon_day(start, offset);
    if (!day) continue;
    DayPoint point{*day, std::nullopt, sketch.quantile(0.5), sketch.count()};
    const auto p95 = sketch.quantile(0.95);
    // The spread is given only from 30 executions on, the same threshold time_split uses for the
    // usual duration; the median is kept for smaller days too.
    if (sketch.count() >= 30 && point.median_us && p95) point.spread = std::pair{*point.median_us, *p95};
    out.push_back(point);
  }
  return out;
}

std::vector<DayEntry> day_medians(const OperationSummary& operation, std::int64_t from, std::int64_t to,
                                  std::int32_t offset) {
  if (from >= to) return {};
  const auto first = format::local_day(from, offset);
  // The period excludes its end, so to - 1 keeps a period that ends at local midnight from adding
  // the next day. The check above also rules out underflow here.
  const auto last = format::local_day(to - 1, offset);
  if (!first || !last) return {};
  const auto points = day_points(operation.day_sketches, offset);
  std::vector<DayEntry> out;
  for (std::int64_t day = *first; day <= *last; ++day) {
    const auto found = std::ranges::find(points, day, &DayPoint::day);
    // Days without data stay in the list with no median, so gaps remain visible in the text and
    // the chart.
    out.push_back({day, found == points.end() ? std::nullopt : found->median_us});
  }
  return out;
}

std::optional<std::string> days_text(const std::vector<DayEntry>& days) {
  std::optional<double> lo;
  std::optional<double> hi;
  for (const auto& d : days) {
    if (!d.median_us) continue;
    lo = lo ? std::min(*lo, *d.median_us) : *d.median_us;
    hi = hi ? std::max(*hi, *d.median_us) : *d.median_us;
  }
  if (!lo) return std::nullopt;
  std::string chars;
  for (const auto& d : days) {
    if (!d.median_us) {
      chars += "·";
    } else if (*hi > *lo) {
      // Scales linearly between the lowest and highest median: for 100, 150 and 200 the levels are
      // 0, 4 (3.5 rounded) and 7. Equal medians would divide by zero and take the middle bar below
      // instead.
      const double level = std::clamp(std::round((*d.median_us - *lo) / (*hi - *lo) * 7.0), 0.0, 7.0);
      chars += kLevels[static_cast<std::size_t>(level)];
    } else {
      chars += "▄";
    }
  }
  return fmt::format("{} {} {}", format::day_month(days.front().day).value_or(""), chars,
                     format::day_month(days.back().day).value_or(""));
}

std::vector<TableColumn> time_split_columns() {
  return {block::unitless_column("part", "Что"), block::unitless_column("text", "Как")};
}

std::vector<TableRow> time_split_rows(std::span<const std::optional<TimeSplitEntry>> entries) {
  std::vector<TableRow> rows;
  for (const auto& entry : entries) {
    if (!entry || !entry->text) continue;
    rows.push_back({{{entry->part, std::nullopt}, {*entry->text, std::nullopt}}, std::nullopt, entry->chart});
  }
  return rows;
}

ReportTable time_split(const OperationSummary& operation, ReportPeriod period, bool several_infobases,
                       std::int32_t offset) {
  const auto& id = operation.identity;
  ReportTable out;
  out.title = several_infobases ? fmt::format("{} · {} — подробнее", id.operation, id.infobase)
                                : fmt::format("{} — подробнее", id.operation);
  out.columns = time_split_columns();
  const auto& sketch = operation.durations;
  const std::uint64_t n = sketch.count();
  const auto median = sketch.quantile(0.5);
  const auto p95 = sketch.quantile(0.95);
  std::array<std::optional<TimeSplitEntry>, 4> entries;
  entries[0] = TimeSplitEntry{"Обычно",
                              n >= 30 && median && p95
                                  ? format::usual_duration(*median, *p95)
                                  : fmt::format("мало данных ({})", format::counted(n, format::kExecutions)),
                              std::nullopt};
  entries[1] = TimeSplitEntry{"Разброс времени", spread_text(sketch), SpreadChart{spread_bins(sketch)}};
  // Without shares the entry stays nullopt and its row disappears, while the first entry always
  // has text.
  if (const auto shares = split_shares(operation))
    entries[2] = TimeSplitEntry{"Куда уходит время", split_categories(operation), *shares};
  const auto days = day_medians(operation, period.from, period.to, offset);
  DaysChart chart;
  for (const auto& d : days) {
    std::optional<std::uint64_t> us;
    if (d.median_us) us = to_u64(std::round(std::max(*d.median_us, 0.0)));
    chart.days.push_back({iso_date(d.day), us});
  }
  entries[3] = TimeSplitEntry{"По дням", days_text(days), std::move(chart)};
  out.rows = time_split_rows(entries);
  return out;
}

}  // namespace qel_exec_reports::reports::operations
