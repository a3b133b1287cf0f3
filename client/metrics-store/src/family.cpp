/*
 * Builds a table of averaged values for the series whose keys match a pattern: a row per series, a
 * column per time step, and a min/mean/max band over time. read_family picks a storage layer,
 * collects the matching series, reads their points to fill the band and rank the rows, trims and
 * orders the rows, then reads the kept series again for the cells. The band is filled before rows
 * are dropped, so it also covers series that the table leaves out. Columns and band buckets start
 * at multiples of their width, not at the requested start.
 */
#include "qel_metrics_store/family.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/store.hpp"
#include "sql.hpp"

namespace qel_metrics_store::family {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t kCountMax = std::numeric_limits<std::uint32_t>::max();
constexpr std::array<std::int64_t, 16> kLadder{30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400,
                                               172800, 604800, 2592000};

// The mean stays empty until points are found for the series; members without one are erased
// before the ranking sort dereferences it.
struct Member {
  std::optional<std::uint64_t> number;
  std::string name;
  std::string unit;
  std::int64_t id;
  std::optional<double> mean;
};

// Band values of one time bucket; count is the number of series that contributed, not of points.
struct Cell {
  double min = 0;
  double max = 0;
  double sum = 0;
  std::uint32_t count = 0;
};

// Division truncates toward zero, so a negative remainder needs one step further down: -1 with
// width 60 gives -60, not 0.
std::int64_t floor_to(std::int64_t t, std::int64_t w) {
  const std::int64_t q = t / w;
  return (t % w != 0 && t < 0 ? q - 1 : q) * w;
}

// Takes digits with at most one leading plus, so "+7" and "007" both give 7. A missing capture,
// other characters or a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> capture_number(const std::optional<std::string>& capture) {
  if (!capture) return std::nullopt;
  std::string_view text = *capture;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Past the last rung the width doubles, 2592000 to 5184000; from 2^62 on it becomes kMax, since
// doubling would overflow.
std::int64_t next_width(std::int64_t w) {
  for (const std::int64_t rung : kLadder) {
    if (rung > w) return rung;
  }
  return w < (std::int64_t{1} << 62) ? w * 2 : kMax;
}

// Counts from the rounded start: 50 to 130 at width 60 starts at 0 and needs 3 columns. The
// unsigned subtraction holds spans wider than int64.
std::uint64_t columns_needed(std::int64_t from, std::int64_t to, std::int64_t w) {
  const std::int64_t start = floor_to(from, w);
  if (to <= start) return 0;
  const auto span = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(start);
  return span / static_cast<std::uint64_t>(w) + (span % static_cast<std::uint64_t>(w) != 0 ? 1 : 0);
}

}  // namespace

// Widens the step until the range fits: 0 to 3600 from step 60 with 10 columns tries 60, 120 and
// 300, then settles on 600 with 6 columns. The kMax test ends the loop for a range like -1 to 1,
// which needs two columns at every width.
std::int64_t column_step(std::int64_t from, std::int64_t to, std::int64_t step, std::uint64_t max_cols) {
  const std::uint64_t limit = std::max<std::uint64_t>(max_cols, 1);
  std::int64_t w = step;
  while (columns_needed(from, to, w) > limit && w != kMax) w = next_width(w);
  return w;
}

StoreResult<FamilyTable> read_family(MetricsStore& store, std::string_view pattern, std::int64_t from, std::int64_t to,
                                     std::int64_t step, std::uint64_t max_rows, std::uint64_t max_cols) {
  const Layer layer = series_read::layer_for_step(step);
  const std::int64_t s = width_of(layer);
  FamilyTable table;
  table.step_s = s;
  auto series = sql::Statement::prepare(store.connection(), "SELECT id, name, unit FROM series ORDER BY name");
  if (!series) return std::unexpected(std::move(series.error()));
  std::vector<Member> members;
  for (;;) {
    auto row = series->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    const std::string name = series->column_text(1);
    const auto match = key_matches(pattern, name);
    if (!match) continue;
    members.push_back(Member{capture_number(match->capture), name, series->column_text(2), series->column_int(0), std::nullopt});
  }
  std::map<std::int64_t, Cell> band;
  for (Member& member : members) {
    auto values = series_read::period_values(store, layer, member.id, from, to);
    if (!values) return std::unexpected(std::move(values.error()));
    if (values->empty()) continue;
    std::map<std::int64_t, std::pair<double, std::uint32_t>> buckets;
    double total = 0;
    for (const auto& point : *values) {
      auto& [sum, count] = buckets[floor_to(point.ts, s)];
      sum += point.value;
      if (count < kCountMax) ++count;
      total += point.value;
    }
    // Each series enters the band through its own bucket mean, so a series with many points weighs
    // no more than one with a single point.
    for (const auto& [ts, bucket] : buckets) {
      const double mean = bucket.first / bucket.second;
      const auto [it, fresh] = band.try_emplace(ts, Cell{mean, mean, mean, 1});
      if (fresh) continue;
      // A NaN gives way to a number on either side; a bare std::min would keep a NaN held in its
      // first argument.
      it->second.min = std::isnan(it->second.min) ? mean : std::isnan(mean) ? it->second.min : std::min(it->second.min, mean);
      it->second.max = std::isnan(it->second.max) ? mean : std::isnan(mean) ? it->second.max : std::max(it->second.max, mean);
      it->second.sum += mean;
      if (it->second.count < kCountMax) ++it->second.count;
    }
    member.mean = total / static_cast<double>(values->size());
  }
  std::erase_if(members, [](const Member& m) { return !m.mean; });
  table.rows_total = members.size();
  const std::uint64_t row_limit = std::max<std::uint64_t>(max_rows, 1);
  if (members.size() > row_limit) {
    std::ranges::stable_sort(members, [](const Member& a, const Member& b) {
      if (*a.mean != *b.mean) return *a.mean > *b.mean;
      return a.name < b.name;
    });
    members.resize(row_limit);
    table.rows_truncated = true;
  }
  // Undoes the ranking order: numbered captures come first by value, so 2 precedes 10, and the
  // others follow by name.
  std::ranges::stable_sort(members, [](const Member& a, const Member& b) {
    if (a.number.has_value() != b.number.has_value()) return a.number.has_value();
    if (a.number && *a.number != *b.number) return *a.number < *b.number;
    return a.name < b.name;
  });
  const std::int64_t w = column_step(from, to, s, max_cols);
  table.col_step_s = w;
  const std::int64_t start = floor_to(from, w);
  if (!members.empty()) {
    for (std::int64_t ts = start; ts < to;) {
      table.col_ts.push_back(ts);
      std::int64_t next = 0;
      // A start time that would overflow ends the columns instead of wrapping around.
      if (__builtin_add_overflow(ts, w, &next) || next <= ts) break;
      ts = next;
    }
  }
  for (const Member& member : members) {
    table.rows.push_back(FamilyRow{member.name, member.unit, member.id});
    auto values = series_read::period_values(store, layer, member.id, from, to);
    if (!values) return std::unexpected(std::move(values.error()));
    std::vector<std::pair<double, std::uint64_t>> cells(table.col_ts.size());
    for (const auto& point : *values) {
      // With start 600 and width 300, a point at 1000 lies 400 in and lands in column 1.
      const std::int64_t index = floor_to(point.ts - start, w) / w;
      if (index < 0 || static_cast<std::size_t>(index) >= cells.size()) continue;
      cells[static_cast<std::size_t>(index)].first += point.value;
      ++cells[static_cast<std::size_t>(index)].second;
    }
    auto& row = table.values.emplace_back();
    // A column without points stays empty, so a gap differs from a measured zero.
    for (const auto& [sum, count] : cells) row.push_back(count == 0 ? std::nullopt : std::optional(sum / static_cast<double>(count)));
  }
  for (const auto& [ts, cell] : band) table.band.push_back(BandEntry{ts, cell.min, cell.sum / cell.count, cell.max});
  return table;
}

}  // namespace qel_metrics_store::family
