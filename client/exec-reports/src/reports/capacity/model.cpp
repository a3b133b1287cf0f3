// The history checks and the forecast of the capacity model: load levels,
// scatter, the day-resampled crossing of a half-again slowdown, the
// processor line and what stops growth first.
#include "qel_exec_reports/reports/capacity/model.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <set>

#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/series.hpp"
#include "qel_exec_reports/reports/capacity/chacha.hpp"

namespace qel_exec_reports::reports::capacity::model {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// With 200 repetitions the 0.1 and 0.9 quantiles are the 20th and 180th smallest crossings.
constexpr int kRepetitions = 200;

// Casting a double outside the integer's range is undefined, so such values are pinned to the
// limits and NaN becomes 0. Halves round away from zero: 2.5 gives 3.
std::int64_t saturating_level(double people) {
  const double r = std::round(people);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::vector<double> people_of(std::span<const CapacityHour> hours) {
  std::vector<double> out;
  out.reserve(hours.size());
  for (const auto& hour : hours) out.push_back(hour.people);
  return out;
}

// NaN is skipped and comes back only when there is no other value.
double largest(const std::vector<double>& values) {
  double out = std::numeric_limits<double>::quiet_NaN();
  for (const double v : values)
    if (!std::isnan(v) && (std::isnan(out) || v > out)) out = v;
  return out;
}

// The people at which the curve reaches 1.5 times its value at the usual
// load, above that load; +∞ otherwise.
double crossing(const std::optional<fit::SlowdownCurve>& curve, double usual) {
  if (!curve) return kInf;
  const double base = curve->at(usual);
  const double target = 1.5 * base;
  // True for a base of zero or below, where 1.5 times the value is no rise at all.
  if (base >= target) return kInf;
  const double a = curve->a;
  const double b = curve->b;
  const double c = curve->c;
  if (b == 0 && c == 0) return kInf;
  // Setting a + b(p - 1) + c p(p - 1) equal to target gives c p² + e p + f = 0.
  const double e = b - c;
  const double f = a - b - target;
  double p = 0;
  if (c != 0) {
    double d = e * e - 4 * c * f;
    if (std::isnan(d) || d < 0) d = 0;
    // Both forms give the same root. For e >= 0 the usual one would subtract nearly equal numbers
    // and lose digits, so the other is used.
    p = e >= 0 ? 2 * f / (-e - std::sqrt(d)) : (std::sqrt(d) - e) / (2 * c);
  } else {
    // Here b is not 0, as the flat curve has already returned. With a = 1, b = 0.01 and usual = 1
    // the target is 1.5, f is -0.51 and p is 51.
    p = -f / e;
  }
  return std::isfinite(p) && p > usual ? p : kInf;
}

// The hours grouped by local day, days in date order.
std::vector<std::vector<CapacityHour>> hours_by_day(std::span<const CapacityHour> hours, std::int32_t offset) {
  std::map<std::int64_t, std::vector<CapacityHour>> days;
  for (const auto& hour : hours)
    if (const auto day = format::local_day(hour.hour, offset)) days[*day].push_back(hour);
  std::vector<std::vector<CapacityHour>> out;
  for (auto& [day, list] : days) out.push_back(std::move(list));
  return out;
}

// The 10% and 90% bounds of the crossing. Each repetition draws as many days as there are, with
// repeats, and refits the curve; whole days are drawn so that the hours of one day stay together.
std::pair<double, double> resampled_bounds(std::span<const CapacityHour> hours, std::int32_t offset, double usual,
                                           double max_people) {
  const auto days = hours_by_day(hours, offset);
  const std::uint64_t n = days.size();
  ChaChaRng rng(resampling_seed());
  std::vector<double> crossings;
  crossings.reserve(kRepetitions);
  std::vector<CapacityHour> sample;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    sample.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto& day = days[rng.index_below(n)];
      sample.insert(sample.end(), day.begin(), day.end());
    }
    // A sample without a curve or a crossing counts as infinity, so low is finite only if at least
    // 20 of the 200 repetitions cross.
    crossings.push_back(crossing(fit::fit_curve(sample), usual));
  }
  double low = *quantile(crossings, 0.1);
  double high = *quantile(std::move(crossings), 0.9);
  // A crossing beyond twice the load ever seen is treated as no limit: with a maximum of 80
  // people, 160 stays and 170 becomes infinity.
  if (low > 2 * max_people) low = kInf;
  if (high > 2 * max_people) high = kInf;
  return {low, high};
}

struct ProcessorLine {
  double at70 = kInf;
  double at75 = kInf;
  bool present = false;
};

// A least-squares line of processor load over people. Fewer than 50 hours with both values, or a
// line that does not rise, gives an absent result with infinite limits.
ProcessorLine processor_line(std::span<const CapacityHour> hours, double max_people) {
  std::vector<std::pair<double, double>> pairs;
  for (const auto& hour : hours)
    if (hour.cpu && std::isfinite(hour.people) && std::isfinite(*hour.cpu)) pairs.emplace_back(hour.people, *hour.cpu);
  if (pairs.size() < 50) return {};
  double mean_p = 0;
  double mean_u = 0;
  for (const auto& [p, u] : pairs) {
    mean_p += p;
    mean_u += u;
  }
  mean_p /= static_cast<double>(pairs.size());
  mean_u /= static_cast<double>(pairs.size());
  double covariance = 0;
  double variance = 0;
  for (const auto& [p, u] : pairs) {
    covariance += (p - mean_p) * (u - mean_u);
    variance += (p - mean_p) * (p - mean_p);
  }
  const double slope = covariance / variance;
  // When the number of people does not vary, the division gives no finite slope and is caught
  // here.
  if (!std::isfinite(slope) || !(slope > 0)) return {};
  // With means of 40 people and 30 load and a slope of 0.5, level 70 is reached at 40 + 40 / 0.5 =
  // 120 people. That stands for a maximum of 80 but becomes infinity for 50.
  const auto at = [&](double level) {
    const double people = std::max(0.0, mean_p + (level - mean_u) / slope);
    return people > 2 * max_people ? kInf : people;
  };
  return {at(70), at(75), true};
}

// The lock share in the busiest quarter of hours, weighted by calls: 100 calls at 0.5 and 300 at
// 0.1 give 0.2. Hours without a share are left out of both sums.
std::optional<double> busy_lock_share(std::span<const CapacityHour> hours) {
  const auto p75 = quantile(people_of(hours), 0.75);
  if (!p75) return std::nullopt;
  double total = 0;
  double part = 0;
  for (const auto& hour : hours) {
    if (!(hour.people >= *p75) || !hour.lock_share) continue;
    total += static_cast<double>(hour.calls);
    part += static_cast<double>(hour.calls) * *hour.lock_share;
  }
  if (!(total > 0)) return std::nullopt;
  return part / total;
}

Limit limit_of(double people) { return std::isfinite(people) ? Limit{Within{people}} : Limit{Beyond{}}; }

RefusalReason refusal_of(const HistoryCheck& check) {
  return std::visit(
      [](const auto& c) -> RefusalReason {
        // The visitor needs a result for Ready too, though estimate calls this only for the other
        // outcomes.
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Ready>) {
          return UnevenData{};
        } else {
          return c;
        }
      },
      check);
}

}  // namespace

// Nearest-rank quantile, so the result is one of the values: for 10 values and q = 0.25 the rank
// is 3, at index 2. strong_order also gives NaN a fixed place; a plain < would break the sort's
// ordering rule.
std::optional<double> quantile(std::vector<double> values, double q) {
  if (values.empty()) return std::nullopt;
  std::ranges::sort(values, [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t n = values.size();
  const double rank = std::ceil(q * static_cast<double>(n));
  const std::size_t at = rank < 1 ? 0 : std::min(n, static_cast<std::size_t>(rank)) - 1;
  return values[std::min(n - 1, at)];
}

// Groups slowdowns by rounded number of people and drops levels with fewer than 5 hours, whose
// median would mean little.
LoadLevels load_levels(std::span<const CapacityHour> hours) {
  LoadLevels levels;
  for (const auto& hour : hours) levels[saturating_level(hour.people)].push_back(hour.slowdown);
  std::erase_if(levels, [](const auto& level) { return level.second.size() < 5; });
  return levels;
}

// The root mean square of the log distance from each level's median. Logs make twice and half the
// median equally far, about 0.69.
std::optional<double> scatter(std::span<const CapacityHour> hours) {
  double sum = 0;
  std::uint64_t count = 0;
  for (const auto& [level, slowdowns] : load_levels(hours)) {
    const double m = *blocks::median(slowdowns);
    for (const double s : slowdowns) {
      const double d = std::log(s) - std::log(m);
      sum += d * d;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return std::sqrt(sum / static_cast<double>(count));
}

HistoryCheck check_history(std::span<const CapacityHour> hours, std::int32_t utc_offset_s) {
  std::set<std::int64_t> days;
  for (const auto& hour : hours)
    if (const auto day = format::local_day(hour.hour, utc_offset_s)) days.insert(*day);
  const std::uint64_t h = hours.size();
  const std::uint64_t d = days.size();
  // Tested first, which also guarantees that the quantiles below have values to work on.
  if (h < 100 || d < 10) return TooShort{h, 100, d, 10};
  const auto people = people_of(hours);
  const double p10 = *quantile(people, 0.1);
  const double p90 = *quantile(people, 0.9);
  const std::uint64_t levels = load_levels(hours).size();
  // The load must at least double from p10 to p90: 20 and 39 are refused, 20 and 40 pass.
  if (levels < 5 || p90 < 2 * p10) return FlatLoad{p10, p90, levels, 5};
  return Ready{};
}

CapacityForecast estimate(std::optional<double> scatter_value, const HistoryCheck& check, std::span<const CapacityHour> hours,
                          std::int32_t utc_offset_s) {
  if (!std::holds_alternative<Ready>(check)) return Refused{refusal_of(check)};
  // Written as a negated <= so that NaN is refused as well.
  if (!scatter_value || !(*scatter_value <= 0.35)) return Refused{UnevenData{}};
  const auto people = people_of(hours);
  const auto usual = blocks::median(people);
  if (!usual) return Refused{UnevenData{}};
  const double max_people = largest(people);

  double low = kInf;
  double high = kInf;
  const auto curve = fit::fit_curve(hours);
  // The curve counts only if it rises by at least 8% from the usual to the largest load, for
  // example from 2.0 to 2.16. Otherwise its bounds stay infinite and the processor line alone can
  // limit growth.
  if (curve && curve->at(max_people) >= 1.08 * curve->at(*usual)) {
    std::tie(low, high) = resampled_bounds(hours, utc_offset_s, *usual, max_people);
  }
  const auto processor = processor_line(hours, max_people);
  const double lower = std::min(low, processor.at70);
  const double upper = std::min(high, processor.at75);
  const auto lock_share = busy_lock_share(hours);

  // The order decides: no finite lower bound means no stop, then the processor if its 70 level
  // comes before the curve's low bound, then locks above a 0.3 share. On a tie between curve and
  // processor the processor is not named.
  CapacityStop stop = CapacityStop::ResponseTime;
  if (!std::isfinite(lower)) {
    stop = CapacityStop::None;
  } else if (low > processor.at70) {
    stop = CapacityStop::Processor;
  } else if (lock_share && *lock_share > 0.3) {
    stop = CapacityStop::Locks;
  }
  Estimate out{limit_of(lower), limit_of(upper), lock_share, std::nullopt, *usual, max_people, stop};
  if (processor.present) out.cpu = std::pair{limit_of(processor.at70), limit_of(processor.at75)};
  return out;
}

// A level covers the half person below it, so level 40 starts at 39.5 and fits a from_people of
// 39.5 but not of 40.
std::optional<std::int64_t> first_slowdown_level(std::span<const CapacityHour> hours, double from_people, double threshold) {
  for (const auto& [level, slowdowns] : load_levels(hours)) {
    const double m = *blocks::median(slowdowns);
    if (m >= threshold && static_cast<double>(level) - 0.5 >= from_people) return level;
  }
  return std::nullopt;
}

}  // namespace qel_exec_reports::reports::capacity::model
