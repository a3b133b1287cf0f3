// Generated series and periods for the property tests of the period read and
// its readers, and what the raw points alone say about a period: the
// reference every reader is held to.
#pragma once

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"

namespace qel_metrics_store::period_reference {

inline constexpr std::int64_t kTick = 10;

struct Figures {
  std::int64_t covered = 0;
  std::vector<Gap> gaps;
  double low = 0;
  double high = 0;
  double mean = 0;
  bool any = false;
  // The first point within the period, else the period's end.
  std::int64_t first = 0;
  // The newest point within the period.
  RawPoint newest;
  // The samples at or beyond `level`, each holding its tick.
  std::int64_t above_s = 0;
};

inline std::string gaps_text(const std::vector<Gap>& gaps) {
  std::string out;
  for (const Gap& g : gaps) out += fmt::format("[{}, {}) ", g.from, g.to);
  return out;
}

// The points of `all` (in time order) within [from, to).
inline std::vector<RawPoint> points_within(const std::vector<RawPoint>& all, std::int64_t from, std::int64_t to) {
  const auto low = std::ranges::lower_bound(all, from, {}, &RawPoint::ts);
  const auto high = std::ranges::lower_bound(all, to, {}, &RawPoint::ts);
  return {low, high};
}

// Each raw point holds its tick and the space to the next where that is
// shorter than a minute; a longer space is a gap; the stretch before the
// recording's first point is neither. The mean weighs each point once, as
// the roll-ups weigh a sample.
inline Figures reference(const std::vector<RawPoint>& all, std::int64_t from, std::int64_t to,
                         double level = std::numeric_limits<double>::max()) {
  Figures out;
  const std::int64_t start = std::clamp(all.front().ts, from, to);
  const std::vector<RawPoint> in = points_within(all, from, to);
  out.first = in.empty() ? to : in.front().ts;
  if (in.empty()) {
    if (start < to) out.gaps.push_back({start, to});
    return out;
  }
  out.any = true;
  out.newest = in.back();
  out.low = out.high = in.front().value;
  double sum = 0;
  std::int64_t begin = start;
  if (in.front().ts - start >= series_read::kShortestGap) {
    out.gaps.push_back({start, in.front().ts});
    begin = in.front().ts;
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::int64_t end = in[i].ts + kTick;
    std::int64_t next = 0;
    if (i + 1 < in.size()) {
      if (in[i + 1].ts - end < series_read::kShortestGap) {
        end = next = in[i + 1].ts;
      } else {
        out.gaps.push_back({end, in[i + 1].ts});
        next = in[i + 1].ts;
      }
    } else if (to - end < series_read::kShortestGap) {
      end = to;
    } else {
      out.gaps.push_back({end, to});
    }
    out.covered += std::max<std::int64_t>(0, std::min(end, to) - begin);
    sum += in[i].value;
    out.low = std::min(out.low, in[i].value);
    out.high = std::max(out.high, in[i].value);
    if (in[i].value >= level) out.above_s += kTick;
    begin = next;
  }
  out.mean = sum / static_cast<double>(in.size());
  return out;
}

// A generated series: ten-second ticks with one in about forty missed and
// stops from ten seconds to two days, starting at a random second or on a
// minute's, five minutes', an hour's or a day's edge; the recording starts
// `days` before now at a random second.
struct Generated {
  std::int64_t now = 0;
  std::int64_t start = 0;
  std::vector<RawPoint> points;
  std::vector<Gap> stops;
};

// A time of [low, high) at random, on a random kind of edge.
inline std::int64_t random_edge(std::mt19937_64& random, std::int64_t low, std::int64_t high) {
  const std::int64_t edges[] = {1, 60, 300, 3600, 86'400};
  const std::int64_t edge = edges[random() % std::size(edges)];
  const std::int64_t at = low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(std::max<std::int64_t>(high - low, 1)));
  const std::int64_t snapped = bucket_start(at, edge);
  return snapped >= low ? snapped : at;
}

// `value` gives a point's value from its time and a random draw.
template <class Value>
Generated generate(std::mt19937_64& random, std::int64_t days, int stops, Value value) {
  Generated out;
  out.now = 1'800'000'000 + static_cast<std::int64_t>(random() % 86'400);
  out.start = out.now - days * 86'400 + static_cast<std::int64_t>(random() % 3600);
  const std::int64_t lengths[] = {10, 50, 59, 60, 61, 70, 300, 301, 3600, 86'400, 172'800};
  for (int i = 0; i < stops; ++i) {
    const std::int64_t length = lengths[random() % std::size(lengths)];
    const std::int64_t at = random_edge(random, out.start, out.now - length - 600);
    out.stops.push_back({at, at + length});
  }
  std::ranges::sort(out.stops, {}, &Gap::from);
  out.points.reserve(static_cast<std::size_t>((out.now - out.start) / kTick));
  std::size_t next_stop = 0;
  for (std::int64_t ts = out.start; ts < out.now; ts += kTick) {
    const double v = value(ts, random);
    if (random() % 40 == 0 && ts != out.start) continue;
    while (next_stop < out.stops.size() && out.stops[next_stop].to <= ts) ++next_stop;
    bool stopped = false;
    for (std::size_t s = next_stop; s < out.stops.size() && out.stops[s].from <= ts; ++s) stopped = stopped || ts < out.stops[s].to;
    if (stopped && ts != out.start) continue;
    out.points.push_back({ts, v});
  }
  return out;
}

// Writes points as a live collector leaves them before any roll-up: raw
// points alone, with no late-point marks for a roll-up to redo.
inline void write_raw(MetricsStore& store, std::int64_t id, const std::vector<RawPoint>& points) {
  const auto exec = [&](const char* text) {
    if (sqlite3_exec(store.connection(), text, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(text);
  };
  exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(store.connection(), "INSERT INTO points_raw VALUES (?1, ?2, ?3)", -1, &insert, nullptr) != SQLITE_OK) {
    throw std::runtime_error("prepare");
  }
  for (const RawPoint& p : points) {
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_int64(insert, 2, p.ts);
    sqlite3_bind_double(insert, 3, p.value);
    const int stepped = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (stepped != SQLITE_DONE) throw std::runtime_error("insert");
  }
  sqlite3_finalize(insert);
  exec("COMMIT");
}

// The buckets `width` wide of time-ordered points, as the roll-up makes
// them of raw points: least, mean, greatest and the samples counted.
inline std::vector<SeriesBucket> buckets_of(std::int64_t id, const std::vector<RawPoint>& points, std::int64_t width) {
  std::vector<SeriesBucket> out;
  double sum = 0;
  for (const RawPoint& p : points) {
    const std::int64_t ts = bucket_start(p.ts, width);
    if (out.empty() || out.back().ts != ts) {
      if (!out.empty()) out.back().avg_value = sum / static_cast<double>(out.back().sample_count);
      out.push_back({id, ts, p.value, 0, p.value, 0});
      sum = 0;
    }
    SeriesBucket& b = out.back();
    b.min_value = std::min(b.min_value, p.value);
    b.max_value = std::max(b.max_value, p.value);
    ++b.sample_count;
    sum += p.value;
  }
  if (!out.empty()) out.back().avg_value = sum / static_cast<double>(out.back().sample_count);
  return out;
}

// A past period of a chosen length ending on a chosen kind of edge, its end
// at most `back` seconds before now.
struct Period {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

inline Period period_of(std::mt19937_64& random, std::int64_t now, std::int64_t length, std::int64_t back) {
  const std::int64_t edges[] = {1, 300, 3600, 86'400};
  const std::int64_t edge = edges[random() % std::size(edges)];
  std::int64_t to = now - 300 - static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(std::max<std::int64_t>(back, 1)));
  to = bucket_start(to, edge == 1 ? 60 : edge) + (edge == 1 ? 1 + static_cast<std::int64_t>(random() % 59) : 0);
  return {to - length, to};
}

inline Period period_of(std::mt19937_64& random, std::int64_t now) {
  const std::int64_t lengths[] = {3600, 86'400, 7 * 86'400, 30 * 86'400, 90 * 86'400};
  const std::int64_t length = lengths[random() % std::size(lengths)];
  return period_of(random, now, length, std::min<std::int64_t>(length, 2 * 86'400));
}

}  // namespace qel_metrics_store::period_reference
