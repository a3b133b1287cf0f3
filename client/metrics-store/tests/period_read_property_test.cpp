// Generated series and periods through the store and its readers: each
// reader's coverage, gaps and figures of a past period agree with the others
// and with a reference from the raw points, before the roll-up, after each
// roll-up pass and after the raw cut, within the tolerances of what the
// layers still hold.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qel_metrics_store/rollup.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/write.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::series_read {
namespace {

constexpr std::uint64_t kSeed = 20'261'231;
constexpr int kCases = 4;
constexpr std::int64_t kTick = 10;
constexpr std::int64_t kRawKept = 172'800;

struct Figures {
  std::int64_t covered = 0;
  std::vector<Gap> gaps;
  double low = 0;
  double high = 0;
  double mean = 0;
  bool any = false;
};

std::string gaps_text(const std::vector<Gap>& gaps) {
  std::string out;
  for (const Gap& g : gaps) out += fmt::format("[{}, {}) ", g.from, g.to);
  return out;
}

// The reference: each raw point holds its tick and the space to the next
// where that is shorter than a minute; a longer space is a gap; the stretch
// before the recording's first point is neither.
Figures reference(const std::vector<RawPoint>& all, std::int64_t from, std::int64_t to) {
  Figures out;
  const std::int64_t start = std::clamp(all.front().ts, from, to);
  std::vector<RawPoint> in;
  for (const RawPoint& p : all) {
    if (p.ts >= from && p.ts < to) in.push_back(p);
  }
  if (in.empty()) {
    if (start < to) out.gaps.push_back({start, to});
    return out;
  }
  out.any = true;
  out.low = out.high = in.front().value;
  double weighed = 0;
  std::int64_t begin = start;
  if (in.front().ts - start >= kShortestGap) {
    out.gaps.push_back({start, in.front().ts});
    begin = in.front().ts;
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::int64_t end = in[i].ts + kTick;
    std::int64_t next = 0;
    if (i + 1 < in.size()) {
      if (in[i + 1].ts - end < kShortestGap) {
        end = next = in[i + 1].ts;
      } else {
        out.gaps.push_back({end, in[i + 1].ts});
        next = in[i + 1].ts;
      }
    } else if (to - end < kShortestGap) {
      end = to;
    } else {
      out.gaps.push_back({end, to});
    }
    const std::int64_t held = std::max<std::int64_t>(0, std::min(end, to) - begin);
    out.covered += held;
    weighed += in[i].value * static_cast<double>(held);
    out.low = std::min(out.low, in[i].value);
    out.high = std::max(out.high, in[i].value);
    begin = next;
  }
  out.mean = out.covered > 0 ? weighed / static_cast<double>(out.covered) : 0;
  return out;
}

Figures figures_of(const SeriesRead& read) {
  Figures out;
  out.gaps = read.gaps;
  std::vector<LayerPoint> points;
  if (const auto* layer = std::get_if<std::vector<LayerPoint>>(&read.points)) {
    points = *layer;
  } else {
    for (const RawPoint& p : std::get<std::vector<RawPoint>>(read.points)) points.push_back({p.ts, p.value, p.value, p.value});
  }
  double weighed = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    out.covered += read.held[i];
    weighed += points[i].avg_value * static_cast<double>(read.held[i]);
    out.low = out.any ? std::min(out.low, points[i].min_value) : points[i].min_value;
    out.high = out.any ? std::max(out.high, points[i].max_value) : points[i].max_value;
    out.any = true;
  }
  out.mean = out.covered > 0 ? weighed / static_cast<double>(out.covered) : 0;
  return out;
}

// A generated series: ten-second ticks with one in about forty missed and
// stops from ten seconds to two days at random edges; the recording starts
// three days before now, at a random second, so that the raw cut takes its
// first day.
struct Generated {
  std::int64_t now = 0;
  std::vector<RawPoint> points;
  std::vector<Gap> stops;
};

Generated generate(std::mt19937_64& random) {
  Generated out;
  out.now = 1'800'000'000 + static_cast<std::int64_t>(random() % 86'400);
  const std::int64_t start = out.now - 3 * 86'400 + static_cast<std::int64_t>(random() % 3600);
  const std::int64_t lengths[] = {10, 50, 59, 60, 61, 70, 300, 301, 3600, 86'400, 172'800};
  for (int i = 0; i < 6; ++i) {
    const std::int64_t length = lengths[random() % std::size(lengths)];
    const std::int64_t at = start + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(out.now - start - length - 600));
    out.stops.push_back({at, at + length});
  }
  for (std::int64_t ts = start; ts < out.now; ts += kTick) {
    if (random() % 40 == 0 && ts != start) continue;
    const bool stopped = std::ranges::any_of(out.stops, [&](const Gap& s) { return ts >= s.from && ts < s.to; });
    if (stopped && ts != start) continue;
    // A load that drifts over the hours with a little noise, as a counter does.
    const double drift = 8 * std::sin(static_cast<double>(ts) / 1800.0);
    out.points.push_back({ts, 30 + drift + static_cast<double>(random() % 10) / 10});
  }
  return out;
}

// A past period of a chosen length ending on a chosen kind of edge.
struct Period {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

Period period_of(std::mt19937_64& random, std::int64_t now) {
  const std::int64_t lengths[] = {3600, 86'400, 7 * 86'400, 30 * 86'400, 90 * 86'400};
  const std::int64_t edges[] = {1, 300, 3600, 86'400};
  const std::int64_t length = lengths[random() % std::size(lengths)];
  const std::int64_t edge = edges[random() % std::size(edges)];
  const std::int64_t back = std::min<std::int64_t>(length, 2 * 86'400);
  std::int64_t to = now - 300 - static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(back));
  to = bucket_start(to, edge == 1 ? 60 : edge) + (edge == 1 ? 1 + static_cast<std::int64_t>(random() % 59) : 0);
  return {to - length, to};
}

class PeriodReadProperty : public testing::StoreTest {};

// What one state of the store answers, checked against the reference.
// `kept` is the time from which the raw layer still holds every point; a
// period edge or gap older than it is told to the minute layer's step.
void check(MetricsStore& store, std::int64_t id, const std::vector<RawPoint>& all, const Period& period, std::int64_t kept,
           const std::string& state) {
  const Figures want = reference(all, period.from, period.to);
  const std::int64_t length = period.to - period.from;
  const bool exact = period.from >= kept;
  for (const std::int64_t step : {std::int64_t{60}, std::int64_t{300}, std::int64_t{3600}}) {
    const std::string where = fmt::format("{}, period [{}, {}), step {}", state, period.from, period.to, step);
    const auto read = read_period(store, id, period.from, period.to, step).value();
    ASSERT_TRUE(read) << where;
    const Figures got = figures_of(*read);
    // Coverage is the period less its gaps and the stretch before recording.
    std::int64_t gap_total = 0;
    for (const Gap& g : got.gaps) gap_total += g.to - g.from;
    EXPECT_EQ(got.covered, period.to - read->recorded_from - gap_total) << where;
    if (exact) {
      EXPECT_EQ(gaps_text(got.gaps), gaps_text(want.gaps)) << where;
      EXPECT_EQ(got.covered, want.covered) << where;
    } else {
      EXPECT_NEAR(static_cast<double>(got.covered), static_cast<double>(want.covered),
                  static_cast<double>(60 * (2 * want.gaps.size() + 2))) << where;
    }
    EXPECT_EQ(got.any, want.any) << where;
    if (!want.any || !got.any) continue;
    if (exact) {
      EXPECT_DOUBLE_EQ(got.low, want.low) << where;
      EXPECT_DOUBLE_EQ(got.high, want.high) << where;
    }
    EXPECT_NEAR(got.mean, want.mean, length >= 86'400 ? 0.05 : 0.2) << where;
    const auto hours = read_hours(store, id, period.from, period.to).value();
    ASSERT_TRUE(hours) << where;
    EXPECT_EQ(gaps_text(hours->gaps), gaps_text(read->gaps)) << where;
    std::int64_t hour_held = 0;
    for (const std::int64_t h : hours->held) hour_held += h;
    EXPECT_EQ(hour_held, got.covered) << where;
  }
}

TEST_F(PeriodReadProperty, EveryReaderAgreesWithTheRawPointsBeforeAndAfterTheRollUpsAndTheCut) {
  for (int c = 0; c < kCases; ++c) {
    const std::uint64_t seed = kSeed + static_cast<std::uint64_t>(c);
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937_64 random(seed);
    const Generated series = generate(random);
    auto opened = MetricsStore::open(dir_.path() / fmt::format("case-{}.sqlite", c), StoreConfig{}, clock_);
    ASSERT_TRUE(opened);
    MetricsStore& store = *opened;
    const std::int64_t id = ensure_series(store, fmt::format("cpu.total.{}", c), "%", "collector").value();
    // Written as a live collector leaves them, before any roll-up: raw
    // points alone, with no late-point marks for a roll-up to redo.
    exec(store, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(store.connection(), "INSERT INTO points_raw VALUES (?1, ?2, ?3)", -1, &insert, nullptr), SQLITE_OK);
    for (const RawPoint& p : series.points) {
      sqlite3_bind_int64(insert, 1, id);
      sqlite3_bind_int64(insert, 2, p.ts);
      sqlite3_bind_double(insert, 3, p.value);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(store, "COMMIT");
    clock_->set_unix_seconds(series.now);
    std::vector<Period> periods;
    for (int i = 0; i < 5; ++i) periods.push_back(period_of(random, series.now));
    const auto check_all = [&](std::int64_t kept, const std::string& state) {
      for (const Period& period : periods) {
        check(store, id, series.points, period, kept, state);
        if (HasFailure()) return;
      }
    };
    check_all(0, "before the roll-up");
    ASSERT_TRUE(rollup::run(store, series.now - 86'400, [] { return false; }));
    check_all(0, "after the first roll-up pass");
    ASSERT_TRUE(rollup::run(store, series.now, [] { return false; }));
    check_all(0, "after the second roll-up pass");
    exec(store, fmt::format("DELETE FROM points_raw WHERE ts < {}", series.now - kRawKept));
    check_all(series.now - kRawKept, "after the raw cut");
    if (HasFailure()) {
      ADD_FAILURE() << "replay with seed " << seed;
      return;
    }
  }
}

}  // namespace
}  // namespace qel_metrics_store::series_read
