// Generated series and periods through the store's period read and its
// hours: the coverage, gaps and figures of a past period agree with each
// other and with a reference from the raw points, before the roll-up, after
// each roll-up pass and after the raw cut, within the tolerances of what the
// layers still hold. Every reader of the period is held to the same
// reference in the executor's period readers property test.
#include <gtest/gtest.h>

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
#include "period_reference.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::series_read {
namespace {

using period_reference::Figures;
using period_reference::gaps_text;
using period_reference::Period;
using period_reference::reference;

constexpr std::uint64_t kSeed = 20'261'231;
constexpr int kCases = 4;
constexpr std::int64_t kRawKept = 172'800;

// The read's figures, its mean weighing each point by the samples it holds.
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
  std::int64_t samples = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    out.covered += read.held[i];
    weighed += points[i].avg_value * static_cast<double>(read.samples[i]);
    samples += read.samples[i];
    out.low = out.any ? std::min(out.low, points[i].min_value) : points[i].min_value;
    out.high = out.any ? std::max(out.high, points[i].max_value) : points[i].max_value;
    out.any = true;
  }
  out.mean = samples > 0 ? weighed / static_cast<double>(samples) : 0;
  return out;
}

// A load that drifts over the hours with a little noise, as a counter does.
double load(std::int64_t ts, std::mt19937_64& random) {
  return 30 + 8 * std::sin(static_cast<double>(ts) / 1800.0) + static_cast<double>(random() % 10) / 10;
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
    const period_reference::Generated series = period_reference::generate(random, 3, 6, load);
    auto opened = MetricsStore::open(dir_.path() / fmt::format("case-{}.sqlite", c), StoreConfig{}, clock_);
    ASSERT_TRUE(opened);
    MetricsStore& store = *opened;
    const std::int64_t id = ensure_series(store, fmt::format("cpu.total.{}", c), "%", "collector").value();
    period_reference::write_raw(store, id, series.points);
    clock_->set_unix_seconds(series.now);
    std::vector<Period> periods;
    for (int i = 0; i < 5; ++i) periods.push_back(period_reference::period_of(random, series.now));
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
