// The capacity model: one record per clock hour of the capacity window, the
// checks that the history can carry a forecast, the fitted slowdown curve
// and the resampled bounds of how many people the server can take. Pure
// computation; the same hours always give the same forecast.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace qel_exec_reports::reports::capacity::model {

struct CapacityHour {
  std::optional<double> cpu;         // cpu.total of the hour, %
  std::optional<double> lock_share;  // lock-wait share of the interactive time
  std::int64_t hour = 0;             // start, Unix seconds
  double people = 0;                 // distinct people, summed over infobases
  double slowdown = 0;               // 1.0 is the usual speed
  std::uint64_t calls = 0;           // interactive calls
  friend bool operator==(const CapacityHour&, const CapacityHour&) = default;
};

struct NeedsTechlog {
  friend bool operator==(const NeedsTechlog&, const NeedsTechlog&) = default;
};
struct TooShort {
  std::uint64_t hours = 0;
  std::uint64_t need_hours = 100;
  std::uint64_t days = 0;
  std::uint64_t need_days = 10;
  friend bool operator==(const TooShort&, const TooShort&) = default;
};
struct FlatLoad {
  double p10 = 0;
  double p90 = 0;
  std::uint64_t levels = 0;
  std::uint64_t need_levels = 5;
  friend bool operator==(const FlatLoad&, const FlatLoad&) = default;
};
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
using HistoryCheck = std::variant<NeedsTechlog, TooShort, FlatLoad, Ready>;

struct Within {
  double people = 0;
  friend bool operator==(const Within&, const Within&) = default;
};
// No crossing within twice the largest load seen.
struct Beyond {
  friend bool operator==(const Beyond&, const Beyond&) = default;
};
using Limit = std::variant<Within, Beyond>;

enum class CapacityStop : std::uint8_t { None = 0, ResponseTime = 1, Locks = 2, Processor = 3 };

struct UnevenData {
  friend bool operator==(const UnevenData&, const UnevenData&) = default;
};
using RefusalReason = std::variant<UnevenData, NeedsTechlog, TooShort, FlatLoad>;
struct Refused {
  RefusalReason reason;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct Estimate {
  Limit lower;
  Limit upper;
  std::optional<double> lock_share;               // of the busiest quarter of hours
  std::optional<std::pair<Limit, Limit>> cpu;     // people at 70 % and at 75 % processor
  double usual_people = 0;
  double max_people = 0;
  CapacityStop stop = CapacityStop::None;
  friend bool operator==(const Estimate&, const Estimate&) = default;
};
using CapacityForecast = std::variant<Refused, Estimate>;

// Whole people level → the slowdowns of its hours, levels of 5 hours or more.
using LoadLevels = std::map<std::int64_t, std::vector<double>>;

LoadLevels load_levels(std::span<const CapacityHour> hours);
// How much the slowdown varies at one load; none without a level.
std::optional<double> scatter(std::span<const CapacityHour> hours);
// Never NeedsTechlog.
HistoryCheck check_history(std::span<const CapacityHour> hours, std::int32_t utc_offset_s);
CapacityForecast estimate(std::optional<double> scatter, const HistoryCheck& check, std::span<const CapacityHour> hours,
                          std::int32_t utc_offset_s);
// The lowest level k with k − 0.5 ≥ from_people whose median slowdown
// reaches the threshold.
std::optional<std::int64_t> first_slowdown_level(std::span<const CapacityHour> hours, double from_people, double threshold);

// The value at rank ⌈q·n⌉ (at least the first) of the values sorted in IEEE
// total order; none for no values.
std::optional<double> quantile(std::vector<double> values, double q);

namespace fit {

// slowdown(p) = a + b·(p − 1) + c·p·(p − 1), all three at least 0.
struct SlowdownCurve {
  double a = 0;
  double b = 0;
  double c = 0;
  double at(double people) const { return a + b * (people - 1) + c * people * (people - 1); }
  friend bool operator==(const SlowdownCurve&, const SlowdownCurve&) = default;
};

// Weighted non-negative least squares over the subsets of the three terms.
std::optional<SlowdownCurve> fit_curve(std::span<const CapacityHour> hours);

}  // namespace fit

}  // namespace qel_exec_reports::reports::capacity::model
