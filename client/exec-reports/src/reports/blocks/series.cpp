/*
 * Reads hourly series from the metrics store and works out which parts of a period they leave
 * uncovered. A name-to-id catalog is loaded first and drives the reading of points, each series
 * bringing its own gaps and recording start. The coverage half works on half-open ranges of
 * seconds: the gaps of several series are intersected, so a stretch counts as missing when none of
 * them has it. Store errors go up to the caller, while an absent series is simply left out.
 */
#include "qel_exec_reports/reports/blocks/series.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace qel_exec_reports::reports::blocks {

namespace ms = qel_metrics_store;

ms::StoreResult<SeriesCatalog> read_catalog(ms::MetricsStore& store) {
  auto rows = ms::series_read::list_series(store);
  if (!rows) return std::unexpected(rows.error());
  SeriesCatalog catalog;
  // Rows come by source, then name: assigning keeps the greater source.
  for (const auto& row : *rows) catalog[row.name] = row.id;
  return catalog;
}

// Entries follow the order of keys, but a key missing from the catalog gets no entry, so match
// results by their stored key and not by index.
ms::StoreResult<std::vector<SeriesPoints>> read_hourly_points(ms::MetricsStore& store, const SeriesCatalog& catalog,
                                                             const std::vector<std::string>& keys, std::int64_t from,
                                                             std::int64_t to) {
  std::vector<SeriesPoints> out;
  for (const auto& key : keys) {
    const auto found = catalog.find(key);
    if (found == catalog.end()) continue;
    auto read = ms::series_read::read_hours(store, found->second, from, to);
    if (!read) return std::unexpected(read.error());
    if (!*read) continue;  // the series went away meanwhile
    out.push_back({key, std::move((*read)->hours), found->second, std::move((*read)->gaps), (*read)->recorded_from});
  }
  return out;
}

// Times come out unsorted and with repeats: two series sharing an hour give it twice.
std::vector<std::int64_t> point_times(std::span<const SeriesPoints> series) {
  std::vector<std::int64_t> out;
  for (const auto& one : series)
    for (const auto& p : one.points) out.push_back(p.ts);
  return out;
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  // strong_order ranks NaN too; a plain less-than would break the ordering that sort requires.
  std::ranges::sort(values, [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t n = values.size();
  // An even count averages the middle pair: 1, 2, 4, 9 gives 3. Adding two huge values can reach
  // infinity, so callers test the result before showing it.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

std::vector<std::string> series_ref_texts(std::span<const SeriesPoints> series, std::int64_t from, std::int64_t to) {
  std::vector<std::string> out;
  for (const auto& one : series)
    if (!one.points.empty()) out.push_back(fmt::format("qel-metrics:{}:{}:{}:3600", one.series_id, from, to));
  return out;
}

}  // namespace qel_exec_reports::reports::blocks

namespace qel_exec_reports::reports::block {
namespace {

// Rounds down to the hour for negative times as well: -1 divides to 0, is lowered to -1 and gives
// -3600.
std::int64_t hour_of(std::int64_t t) {
  const std::int64_t q = t / 3600;
  return (t % 3600 != 0 && t < 0 ? q - 1 : q) * 3600;
}

}  // namespace

// Both bounds are inclusive, and a run's end is the start of its last hour. With first 0, last
// 7200 and one time 3700, the runs are 0 to 0 without data, 3600 to 3600 with data and 7200 to
// 7200 without.
std::vector<HourRun> hour_runs(std::int64_t first, std::int64_t last, std::span<const std::int64_t> times) {
  const std::int64_t h0 = hour_of(first);
  const std::int64_t h1 = hour_of(last);
  std::vector<HourRun> runs;
  std::int64_t span = 0;
  // At most 9600 hours are walked; a longer or overflowing span gives no runs.
  if (h1 < h0 || __builtin_sub_overflow(h1, h0, &span) || span >= 34'560'000) return runs;
  std::set<std::int64_t> hours;
  for (const auto t : times) hours.insert(hour_of(t));
  for (std::int64_t h = h0;; h += 3600) {
    const bool has = hours.contains(h);
    if (runs.empty() || runs.back().has_data != has)
      runs.push_back({h, h, has});
    else
      runs.back().end = h;
    // Leaving before the increment keeps h from stepping past h1.
    if (h == h1) break;
  }
  return runs;
}

std::vector<CoverageGap> coverage_gaps(std::int64_t from, std::int64_t to, std::span<const std::int64_t> times) {
  if (to <= from) return {};
  // The range excludes to, so an hour that starts exactly at to stays out.
  const auto runs = hour_runs(from, to - 1, times);
  // Here from is before to, so no runs means the span was too long, and the whole range is
  // reported as one gap.
  if (runs.empty()) return {{from, to}};
  // The hour that to cuts short is not reported. From 1800 to 9000 without times, the gap is 1800
  // to 7200.
  const std::int64_t cap = hour_of(to);
  std::vector<CoverageGap> gaps;
  for (const auto& run : runs) {
    if (run.has_data) continue;
    const std::int64_t start = std::max(run.start, from);
    const std::int64_t end = std::min(run.end > std::numeric_limits<std::int64_t>::max() - 3600
                                          ? std::numeric_limits<std::int64_t>::max()
                                          : run.end + 3600,
                                      cap);
    if (start < end) gaps.push_back({start, end});
  }
  return gaps;
}

// Keeps what is missing from every read by intersecting the lists one after another; each list
// must be sorted and free of overlaps. With no reads the whole range stays a gap, and one read
// without gaps clears it.
std::vector<CoverageGap> common_gaps(std::int64_t from, std::int64_t to,
                                     std::span<const std::span<const qel_metrics_store::Gap>> reads) {
  if (to <= from) return {};
  std::vector<CoverageGap> common{{from, to}};
  for (const auto& gaps : reads) {
    std::vector<CoverageGap> kept;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < common.size() && j < gaps.size()) {
      const std::int64_t start = std::max(common[i].start, gaps[j].from);
      const std::int64_t end = std::min(common[i].end, gaps[j].to);
      if (start < end) kept.push_back({start, end});
      // Move past the range that ends first, since the other may still meet the next one. 0 to 100
      // against 10 to 30 and 50 to 120 keeps 10 to 30 and 50 to 100.
      if (common[i].end < gaps[j].to) {
        ++i;
      } else {
        ++j;
      }
    }
    common = std::move(kept);
  }
  return common;
}

BlockCoverage recorded_coverage(std::int64_t from, std::int64_t to, std::span<const RecordedGaps> reads) {
  // Each series' own start is a gap among the others': where one began
  // later, only the others cover the stretch before.
  std::vector<std::vector<qel_metrics_store::Gap>> whole;
  whole.reserve(reads.size());
  std::int64_t first = to;
  for (const auto& read : reads) {
    // std::clamp requires from not to exceed to.
    const std::int64_t since = std::clamp(read.recorded_from, from, to);
    first = std::min(first, since);
    auto& gaps = whole.emplace_back();
    if (since > from) gaps.push_back({from, since});
    for (const auto& gap : read.gaps) {
      // Overlapping or touching gaps are merged to keep the list disjoint for common_gaps; this
      // relies on read.gaps being sorted by start.
      if (!gaps.empty() && gap.from <= gaps.back().to) {
        gaps.back().to = std::max(gaps.back().to, gap.to);
      } else {
        gaps.push_back(gap);
      }
    }
  }
  // When no series began before to, the whole period is shown as a gap instead of as time before
  // recording.
  if (first == to) first = from;
  std::vector<std::span<const qel_metrics_store::Gap>> spans(whole.begin(), whole.end());
  BlockCoverage out{common_gaps(from, to, spans), first};
  // Time before the earliest start is told by recorded_from, so gaps there are dropped or cut.
  // With starts 40 and 60 in 0 to 100 and a gap 40 to 50 in the first series, the common gap 0 to
  // 50 becomes 40 to 50.
  std::erase_if(out.gaps, [&](const CoverageGap& gap) { return gap.end <= first; });
  if (!out.gaps.empty() && out.gaps.front().start < first) out.gaps.front().start = first;
  return out;
}

BlockCoverage series_gaps(std::int64_t from, std::int64_t to, std::span<const blocks::SeriesPoints> series) {
  std::vector<RecordedGaps> reads;
  reads.reserve(series.size());
  // A series without points counts as starting at to, so it covers nothing and cannot pull the
  // common start earlier.
  for (const auto& one : series) reads.push_back({one.gaps, one.points.empty() ? to : one.recorded_from});
  return recorded_coverage(from, to, reads);
}

void set_coverage(ReportBlock& block, std::int64_t from, const BlockCoverage& coverage) {
  block.coverage_gaps = coverage.gaps;
  block.recorded_from = coverage.recorded_from > from ? std::optional(coverage.recorded_from) : std::nullopt;
}

// Gaps are clipped to the range before being subtracted, and must not overlap or their shared part
// is taken off twice. For 0 to 7200, a gap 3600 to 10800 leaves 3600.
std::int64_t covered_seconds(std::int64_t from, std::int64_t to, std::span<const CoverageGap> gaps) {
  std::int64_t covered = std::max<std::int64_t>(to - from, 0);
  for (const auto& gap : gaps) covered -= std::max<std::int64_t>(std::min(gap.end, to) - std::max(gap.start, from), 0);
  return std::max<std::int64_t>(covered, 0);
}

}  // namespace qel_exec_reports::reports::block
