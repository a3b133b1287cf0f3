/*
 * Checks the capacity model bottom-up on synthetic hours instead of recorded data. Small builders
 * turn a list of head counts into hours with a chosen spacing and slowdown curve; these hours then
 * pass through the history check, load levels, scatter, curve fit and the final estimate. The
 * estimate takes the scatter and the history verdict as arguments, so tests can feed it real
 * results or fixed ones. Expected limits are mostly derived by algebra from the curve that
 * produced the hours. The last tests pin the random generator word by word, because repeatable
 * index draws depend on it.
 */
#include "qel_exec_reports/reports/capacity/model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qel_exec_reports/reports/capacity/chacha.hpp"

namespace qel_exec_reports::testing {
namespace {

using namespace reports::capacity::model;

constexpr std::int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z

// One hour per entry of `people`, `spacing` seconds apart, slowdown by `curve`.
std::vector<CapacityHour> hours_of(const std::vector<double>& people, std::int64_t spacing = 3600,
                                   double (*curve)(double) = [](double) { return 1.0; }) {
  std::vector<CapacityHour> out;
  for (std::size_t i = 0; i < people.size(); ++i) {
    // The hour is filled by position, so reordering the fields of CapacityHour would silently
    // change what these numbers mean. The two leading optionals start empty.
    out.push_back({std::nullopt, std::nullopt, kStart + static_cast<std::int64_t>(i) * spacing, people[i], curve(people[i]), 40});
  }
  return out;
}

// Expands value and count pairs in the order given: {{10, 2}, {30, 1}} becomes 10, 10, 30.
std::vector<double> repeated(std::initializer_list<std::pair<double, int>> runs) {
  std::vector<double> out;
  for (const auto& [value, count] : runs)
    for (int i = 0; i < count; ++i) out.push_back(value);
  return out;
}

// 20 hours of p10, 159 hours cycling through 21..38 and 21 hours of p90.
std::vector<double> spread(double p90) {
  auto out = repeated({{20, 20}});
  // The run lengths place the quantiles exactly. Of 200 sorted hours, rank 20 is the last hour at
  // 20 people, and rank 180 is the first hour at p90, since 20 + 159 = 179 come before it. The
  // cycle gives each of its 18 levels at least eight hours, so none is thin.
  for (int i = 0; i < 159; ++i) out.push_back(21 + i % 18);
  for (int i = 0; i < 21; ++i) out.push_back(p90);
  return out;
}

// One row of the history table: hours are built from `people` and `spacing`, and the whole
// verdict, including the numbers it carries, must equal `expected`.
struct HistoryCase {
  std::string name;
  std::vector<double> people;
  std::int64_t spacing;
  HistoryCheck expected;
};

class History : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(History, ChecksHoursDaysAndSpread) {
  const auto& c = GetParam();
  EXPECT_EQ(check_history(hours_of(c.people, c.spacing), 0), c.expected);
}

// The start is midnight UTC, so day counts follow from the spacing: 99 hours at 10000 s end 980000
// s later, within day 12, and 150 hours at 5184 s end within day 9. TooShort carries found and
// needed values for both hours and days, even when only one falls short. The spread needs p90 of
// at least twice p10 (39 against 20 fails, 40 passes) and also five levels, which is why 10 to 40
// people in four levels is still flat.
INSTANTIATE_TEST_SUITE_P(
    Cases, History,
    ::testing::Values(
        // 99 hours over 12 days, and 150 hours over 9 days.
        HistoryCase{"hours_short", repeated({{10, 50}, {30, 49}}), 10000, TooShort{99, 100, 12, 10}},
        HistoryCase{"days_short", repeated({{10, 75}, {30, 75}}), 5184, TooShort{150, 100, 9, 10}},
        HistoryCase{"p90_below_twice_p10", spread(39), 7200, FlatLoad{20, 39, 20, 5}},
        HistoryCase{"p90_twice_p10", spread(40), 7200, Ready{}},
        HistoryCase{"four_levels", repeated({{10, 50}, {20, 50}, {30, 50}, {40, 50}}), 7200, FlatLoad{10, 40, 4, 5}}),
    [](const auto& info) { return info.param.name; });

TEST(LoadLevels, RoundHalvesAwayAndDropThinLevels) {
  // 2.5 rounds to 3 and -0.5 to -1, away from zero. 3.6 would become level 4, but its four hours
  // are one short of the five a level needs, so it disappears.
  const auto hours = hours_of(repeated({{2.5, 5}, {3.6, 4}, {-0.5, 5}}));
  const auto levels = load_levels(hours);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels.begin()->first, -1);
  EXPECT_EQ(levels.rbegin()->first, 3);
  EXPECT_EQ(levels.rbegin()->second.size(), 5u);
}

TEST(Scatter, LogDeviationFromTheLevelMedian) {
  auto hours = hours_of(repeated({{10, 5}}));
  const double e = std::exp(1.0);
  // The level median is 1, so the log deviations are 0, 0, 0, 1 and -1. The root mean square
  // divides by all five hours, giving sqrt(2 / 5).
  const std::vector<double> slowdowns{1, 1, 1, e, 1 / e};
  for (std::size_t i = 0; i < hours.size(); ++i) hours[i].slowdown = slowdowns[i];
  ASSERT_TRUE(scatter(hours));
  EXPECT_NEAR(*scatter(hours), std::sqrt(2.0 / 5.0), 1e-12);
  // Four hours form no level, and with no level left there is no scatter at all rather than a
  // scatter of zero.
  EXPECT_FALSE(scatter(hours_of(repeated({{10, 4}}))));
}

// 41 levels from 10 to 50 people, six hours each, spread over ten days.
std::vector<double> levels_10_to_50() {
  std::vector<double> out;
  // 7 and 41 share no factor, so every 41 consecutive steps visit each level once, and 246 steps
  // visit each six times. Loads are mixed over time instead of rising steadily, and both mean and
  // median are 30.
  for (int i = 0; i < 246; ++i) out.push_back(10 + (i * 7) % 41);
  return out;
}

// Slowdown is 1 for a single person and grows with p(p - 1); at 30 people it is 1 + 0.0005 * 870 =
// 1.435.
double quadratic(double p) { return 1 + 0.0005 * p * (p - 1); }

TEST(Estimate, RefusesWhatTheChecksRefuse) {
  const auto hours = hours_of(levels_10_to_50(), 3600, quadratic);
  // This verdict does not describe `hours`, which hold 246 entries. Getting it back unchanged
  // shows that the estimate relies on the verdict it is given and does not check the history
  // again.
  const TooShort short_history{12, 100, 1, 10};
  EXPECT_EQ(estimate(0.1, short_history, hours, 0), CapacityForecast{Refused{short_history}});
  EXPECT_EQ(estimate(std::nullopt, Ready{}, hours, 0), CapacityForecast{Refused{UnevenData{}}});
  // The scatter limit is inclusive: 0.35 still gives an estimate, and anything just above it is
  // refused as uneven.
  EXPECT_EQ(estimate(0.3500001, Ready{}, hours, 0), CapacityForecast{Refused{UnevenData{}}});
  EXPECT_TRUE(std::holds_alternative<Estimate>(estimate(0.35, Ready{}, hours, 0)));
}

TEST(Estimate, ACurveWithoutNoiseCrossesWhereTheAlgebraSays) {
  auto hours = hours_of(levels_10_to_50(), 3600, quadratic);
  ASSERT_EQ(check_history(hours, 0), HistoryCheck{Ready{}});
  ASSERT_NEAR(*scatter(hours), 0.0, 1e-12);
  const auto forecast = estimate(scatter(hours), Ready{}, hours, 0);
  const auto* e = std::get_if<Estimate>(&forecast);
  ASSERT_NE(e, nullptr);
  // At the usual 30 people the curve is 1.435; half again is 2.1525, which
  // p² − p = 2305 reaches.
  const double expected = (1 + std::sqrt(1 + 4 * 2305.0)) / 2;
  ASSERT_TRUE(std::holds_alternative<Within>(e->lower));
  ASSERT_TRUE(std::holds_alternative<Within>(e->upper));
  EXPECT_NEAR(std::get<Within>(e->lower).people, expected, 1e-6);
  EXPECT_NEAR(std::get<Within>(e->upper).people, expected, 1e-6);
  EXPECT_EQ(e->usual_people, 30);
  EXPECT_EQ(e->max_people, 50);
  EXPECT_EQ(e->stop, CapacityStop::ResponseTime);
  EXPECT_FALSE(e->cpu);

  // A lock share of one half changes the named cause from response time to locks, and the share
  // itself is reported with it.
  for (auto& hour : hours) hour.lock_share = 0.5;
  const auto locked = std::get<Estimate>(estimate(scatter(hours), Ready{}, hours, 0));
  EXPECT_EQ(locked.stop, CapacityStop::Locks);
  EXPECT_EQ(locked.lock_share, 0.5);
}

TEST(Estimate, AFlatSlowdownAndNoProcessorLineSeeNoLimit) {
  // The slowdown stays at 1 and no hour has a processor value, so neither path can produce a
  // crossing.
  const auto hours = hours_of(levels_10_to_50());
  const auto forecast = std::get<Estimate>(estimate(0.0, Ready{}, hours, 0));
  EXPECT_EQ(forecast.lower, Limit{Beyond{}});
  EXPECT_EQ(forecast.upper, Limit{Beyond{}});
  EXPECT_EQ(forecast.stop, CapacityStop::None);
}

TEST(Estimate, AProcessorAlreadyBusyAtTheUsualLoadStopsFirst) {
  auto hours = hours_of(levels_10_to_50());
  // 80 % at the mean load of 30 people, half a point more per person.
  for (auto& hour : hours) hour.cpu = 80 + (hour.people - 30) * 0.5;
  const auto forecast = std::get<Estimate>(estimate(0.0, Ready{}, hours, 0));
  ASSERT_TRUE(forecast.cpu);
  EXPECT_EQ(forecast.lower, Limit{Within{10}});
  EXPECT_EQ(forecast.upper, Limit{Within{20}});
  EXPECT_EQ(forecast.stop, CapacityStop::Processor);

  // Fewer than 50 hours with a processor value draw no line.
  auto few = hours;
  // Leaves a processor value in the first 49 hours only, one below the minimum.
  for (std::size_t i = 49; i < few.size(); ++i) few[i].cpu.reset();
  EXPECT_FALSE(std::get<Estimate>(estimate(0.0, Ready{}, few, 0)).cpu);
}

TEST(Estimate, ProcessorCrossingsPastTwiceTheMaximumAreBeyond) {
  auto hours = hours_of(levels_10_to_50());
  // This line reaches 70 % only at 600 people, far past twice the maximum, 2 * 50 = 100. The `cpu`
  // pair is still present: a line was drawn, but its crossing is Beyond.
  for (auto& hour : hours) hour.cpu = 10 + hour.people * 0.1;
  const auto forecast = std::get<Estimate>(estimate(0.0, Ready{}, hours, 0));
  ASSERT_TRUE(forecast.cpu);
  EXPECT_EQ(forecast.cpu->first, Limit{Beyond{}});
  EXPECT_EQ(forecast.lower, Limit{Beyond{}});
}

TEST(Estimate, RepeatsExactlyOnTheSameHours) {
  auto hours = hours_of(levels_10_to_50(), 3600, quadratic);
  // The ripple stays within 5 %, so scatter is above zero but well below the 0.35 refusal limit,
  // and the estimate has real variation to work on.
  for (std::size_t i = 0; i < hours.size(); ++i) hours[i].slowdown *= 1 + 0.05 * std::sin(static_cast<double>(i));
  const auto first = estimate(scatter(hours), Ready{}, hours, 10800);
  const auto second = estimate(scatter(hours), Ready{}, hours, 10800);
  ASSERT_TRUE(std::holds_alternative<Estimate>(first));
  EXPECT_EQ(first, second);
}

TEST(FirstSlowdownLevel, TheFirstQualifyingLevelHalfAPersonAboveTheStart) {
  auto hours = hours_of(repeated({{39, 5}, {40, 5}, {41, 5}}));
  for (auto& hour : hours) hour.slowdown = hour.people >= 40 ? 1.6 : 1.0;
  // Candidates start at 40.2 + 0.5 = 40.7, so level 40 is skipped although its 1.6 exceeds 1.5.
  // From 39.5 the bound is exactly 40 and counts; from 41.0 no level remains.
  EXPECT_EQ(first_slowdown_level(hours, 40.2, 1.5), 41);
  EXPECT_EQ(first_slowdown_level(hours, 39.5, 1.5), 40);
  EXPECT_EQ(first_slowdown_level(hours, 41.0, 1.5), std::nullopt);
}

TEST(Fit, NonNegativeCoefficientsOfAnExactCurve) {
  const auto curve = fit::fit_curve(hours_of(levels_10_to_50(), 3600, quadratic));
  ASSERT_TRUE(curve);
  EXPECT_NEAR(curve->a, 1, 1e-9);
  EXPECT_NEAR(curve->b, 0, 1e-9);
  // Here c weights p(p - 1), not p². In terms of p² the same curve would need b = -0.0005, which
  // the non-negative fit could not return.
  EXPECT_NEAR(curve->c, 0.0005, 1e-12);
  // A falling slowdown cannot give a negative slope: the constant wins.
  const auto falling = fit::fit_curve(hours_of(levels_10_to_50(), 3600, [](double p) { return 3 - p / 50; }));
  ASSERT_TRUE(falling);
  EXPECT_GE(falling->b, 0);
  EXPECT_GE(falling->c, 0);
  EXPECT_FALSE(fit::fit_curve(hours_of({10, 20}, 3600, [](double) { return 0.0; })));
}

TEST(Quantile, RankOfTheCeiling) {
  std::vector<double> values;
  // Values go in descending, so the result also depends on the quantile ordering them itself. Rank
  // ceil(0.1 * 200) = 20 is the value 19, and rank 180 is 179. A quantile of 0 still yields the
  // smallest value, and an empty list yields nothing.
  for (int i = 0; i < 200; ++i) values.push_back(199 - i);
  EXPECT_EQ(quantile(values, 0.1), 19);
  EXPECT_EQ(quantile(values, 0.9), 179);
  EXPECT_EQ(quantile({5}, 0.0), 5);
  EXPECT_EQ(quantile({}, 0.5), std::nullopt);
}

TEST(ChaCha, TheBlockFunctionMatchesThePublishedTwentyRoundVector) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  // Block count 1 and nonce 00:00:00:09:00:00:00:4a:00:00:00:00 as words 12–15.
  ChaChaRng rng(key, 20, 0x0900000000000001ULL, 0x4a000000ULL);
  const std::array<std::uint32_t, 16> expected{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                               0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                               0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  for (const auto word : expected) EXPECT_EQ(rng.next_u32(), word);
}

TEST(ChaCha, IndexDrawsFollowTheWordsAndStayBelowTheBound) {
  for (const std::uint64_t n : {1ULL, 3ULL, 1000ULL, 0xffffffffULL}) {
    // Both generators start from the same seed. `words` replays the draw by hand while `draws`
    // uses the method under test, so they stay in step only if both consume the same number of
    // words per index.
    ChaChaRng words(resampling_seed());
    ChaChaRng draws(resampling_seed());
    for (int i = 0; i < 300; ++i) {
      const std::uint64_t m = static_cast<std::uint64_t>(words.next_u32()) * n;
      std::uint64_t index = m >> 32;
      // The high half of word * n is the index; a second word is needed only when the low half
      // exceeds 2^32 - n. For n = 1 that never happens, while for 0xffffffff it happens almost
      // every time. The last index, n - 1, can never be raised to n, because its low half is at
      // most 2^32 - n.
      if (static_cast<std::uint32_t>(m) > 0x100000000ULL - n) {
        const std::uint64_t y = static_cast<std::uint64_t>(words.next_u32()) * n;
        // The second product extends the fraction by 32 more bits; the index rises by one only if
        // adding its high half carries out of the low 32 bits.
        if ((m & 0xffffffffULL) + (y >> 32) > 0xffffffffULL) ++index;
      }
      const auto drawn = draws.index_below(n);
      ASSERT_EQ(drawn, index) << n;
      ASSERT_LT(drawn, n);
    }
  }
}

}  // namespace
}  // namespace qel_exec_reports::testing
