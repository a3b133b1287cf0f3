/*
 * Builds the table row for one heavy day or hour: its label, time, typical duration, usual time,
 * jobs and the recorded moments that fall into it. neighbour_row reads the moments from the store
 * first, so a failed read returns before any cell is made. Values that are missing or not finite
 * become a dash.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/heavy.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_exec_reports::reports::blocks::peaks {
namespace {

namespace ms = qel_metrics_store;

const TableCell kNone{"—", std::nullopt};

std::string usual_text(const ms::Sketch* executions) {
  if (!executions) return "—";
  const std::uint64_t n = executions->count();
  // Below 30 executions the quantiles would say little, so the count is shown instead.
  if (n < 30) return fmt::format("мало данных ({})", format::counted(n, format::kExecutions));
  const auto median = executions->quantile(0.5);
  const auto p95 = executions->quantile(0.95);
  if (!median || !p95) return "—";
  return format::usual_duration(*median, *p95);
}

// The caller must make sure that jobs is set. The usual zero is tested before the ratio, because
// judge sets no ratio in that case.
std::string jobs_text(const HeavyBucket& b) {
  const std::string count = format::one_decimal(*b.jobs);
  if (b.jobs_usually_zero) return count + " · обычно 0";
  if (b.jobs_heavy) return fmt::format("{} · {}", count, format::times(b.jobs_ratio));
  return count;
}

// Subtraction overflows just when the signs differ, so a positive b means the result fell below
// the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return out;
}

ms::StoreResult<std::string> moments_text(const HeavyBucket& b, std::int32_t offset,
                                          const std::vector<std::string>& infobases, ms::MetricsStore& store) {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::int64_t> day;
  if (const auto* d = std::get_if<LocalDay>(&b.bucket)) {
    // A day outside the calendar has no label and no moments.
    if (!format::day_month(d->day)) return std::string("—");
    day = d->day;
    // Local midnight is turned back into UTC. Day 1 with an offset of 10800 runs from 75600 to
    // 162000. The label check above also bounds the day, so the multiplication cannot overflow.
    from = saturating_sub(d->day * 86400, offset);
    to = saturating_sub((d->day + 1) * 86400, offset);
  } else {
    from = std::get<HourStart>(b.bucket).ts;
    to = from > std::numeric_limits<std::int64_t>::max() - 3600 ? std::numeric_limits<std::int64_t>::max() : from + 3600;
  }
  auto read = ms::moments::moments_in_range(store, from, to, 32);
  if (!read) return std::unexpected(read.error());
  std::vector<ms::Moment> kept;
  for (auto& stored : *read) {
    const auto& m = stored.moment;
    // For a day bucket the local day is checked again, which drops moments at the edges of the
    // range that belong to another day.
    if (day && format::local_day(m.ts, offset) != day) continue;
    // A moment without an infobase concerns them all and is kept.
    if (m.infobase && std::ranges::find(infobases, *m.infobase) == infobases.end()) continue;
    kept.push_back(std::move(stored.moment));
  }
  // Moments with equal times keep the order in which the store returned them.
  std::ranges::stable_sort(kept, {}, &ms::Moment::ts);
  if (kept.empty()) return std::string("—");
  std::string text;
  // At most three titles are joined; the ellipsis below tells that there are more.
  for (std::size_t i = 0; i < kept.size() && i < 3; ++i) text += (i == 0 ? "" : "; ") + kept[i].title;
  if (kept.size() > 3) text += "; …";
  return text;
}

}  // namespace

ms::StoreResult<TableRow> neighbour_row(const HeavyBucket& b, std::int32_t offset,
                                        const std::vector<std::string>& infobases, ms::MetricsStore& store) {
  auto moments = moments_text(b, offset, infobases, store);
  if (!moments) return std::unexpected(moments.error());
  TableRow row;
  // The cells are matched to columns by position, so each branch below adds exactly one.
  row.cells.push_back({day_or_hour_label(b.bucket, offset).value_or(""), std::nullopt});
  if (b.time && std::isfinite(*b.time)) {
    std::string text = format::duration_us(*b.time);
    if (b.time_heavy) text = fmt::format("{} · {}", text, format::times(b.time_ratio));
    // The time is in microseconds, and the cell's number is in seconds.
    row.cells.push_back({std::move(text), *b.time / 1e6});
  } else {
    row.cells.push_back(kNone);
  }
  row.cells.push_back({usual_text(b.executions), std::nullopt});
  row.cells.push_back(b.usual_time && std::isfinite(*b.usual_time) ? TableCell{format::duration_us(*b.usual_time), std::nullopt}
                                                                   : kNone);
  row.cells.push_back(b.jobs && std::isfinite(*b.jobs) ? TableCell{jobs_text(b), *b.jobs} : kNone);
  row.cells.push_back({std::move(*moments), std::nullopt});
  return row;
}

}  // namespace qel_exec_reports::reports::blocks::peaks
