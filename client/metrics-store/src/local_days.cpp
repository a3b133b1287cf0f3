/*
 * Computes local day boundaries as UTC seconds for a fixed offset, each rounded up to a full hour
 * so that an hourly record belongs to one day. Days are numbered from the shifted time, and the
 * arithmetic saturates at the int64 limits instead of overflowing.
 */
#include "qel_metrics_store/local_days.hpp"

#include <chrono>
#include <limits>

#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/host.hpp"

namespace qel_metrics_store::ops_merge {

namespace {

constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kHourSeconds = 3'600;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t multiply(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? kMin : kMax;
  return out;
}

// The smallest multiple of an hour not below t.
std::int64_t ceil_hour(std::int64_t t) {
  const std::int64_t floor = multiply(floor_div(t, kHourSeconds), kHourSeconds);
  return floor == t ? t : add(floor, kHourSeconds);
}

// Local midnight in UTC, rounded up: day 1 at offset 19800 is 66600, which becomes 68400.
std::int64_t boundary(std::int64_t day, std::int32_t offset) { return ceil_hour(add(multiply(day, kDaySeconds), -offset)); }

std::int64_t day_number(std::int64_t t, std::int32_t offset) { return floor_div(add(t, offset), kDaySeconds); }

}  // namespace

std::int32_t machine_utc_offset() { return static_cast<std::int32_t>(qel_platform::utc_offset().count()); }

std::int32_t store_utc_offset(const MetricsStore& store) {
  // The configured offset wins, but the machine's is queried either way because value_or evaluates
  // its argument.
  return store.config().utc_offset_s.value_or(machine_utc_offset());
}

std::int64_t local_day_start(std::int64_t t, std::int32_t offset) {
  const std::int64_t k = day_number(t, offset);
  const std::int64_t b = boundary(k, offset);
  // Rounding up can put the boundary after t. At offset 19800, t = 67000 falls in day 1, yet 68400
  // is later, so day 0 applies.
  return b <= t ? b : boundary(add(k, -1), offset);
}

std::int64_t next_day_boundary(std::int64_t t, std::int32_t offset) {
  const std::int64_t k = day_number(t, offset);
  const std::int64_t b = boundary(k, offset);
  return b > t ? b : boundary(add(k, 1), offset);
}

DayRange day_range(std::int32_t offset, std::int64_t watermark, std::int64_t first_hour) {
  const std::int64_t start = std::max(watermark, local_day_start(first_hour, offset));
  std::int64_t end = next_day_boundary(start, offset);
  // A remainder shorter than twelve hours joins the next day: at offset 0, a start of 50400 leaves
  // 36000 seconds, so the end moves from 86400 to 172800.
  if (end - start <= 43'199) end = next_day_boundary(end, offset);
  return DayRange{start, end, offset};
}

std::array<std::int64_t, 9> local_week_bounds(const MetricsStore& store, std::int64_t t) {
  const std::int32_t offset = store_utc_offset(store);
  std::array<std::int64_t, 9> bounds{};
  bounds[8] = local_day_start(t, offset);
  for (int i = 7; i >= 0; --i) {
    std::int64_t x = bounds[static_cast<std::size_t>(i) + 1];
    // One second before a day's start lies in the previous day.
    for (int day = 0; day < 7; ++day) x = local_day_start(add(x, -1), offset);
    bounds[static_cast<std::size_t>(i)] = x;
  }
  return bounds;
}

}  // namespace qel_metrics_store::ops_merge
