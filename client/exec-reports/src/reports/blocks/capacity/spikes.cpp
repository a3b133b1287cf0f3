// Hours of background spikes, left out of the capacity window: a value more
// than three times the usual one of its hour of the day.
#include <algorithm>
#include <array>

#include "qel_exec_reports/reports/blocks/capacity.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/series.hpp"

namespace qel_exec_reports::reports::blocks::hourly {

namespace {

std::optional<int> hour_of_day(std::int64_t hour, std::int32_t utc_offset_s) {
  if (!format::local_day(hour, utc_offset_s)) return std::nullopt;
  const std::int64_t local = format::saturating_add(hour, utc_offset_s);
  return static_cast<int>((((local % 86400) + 86400) % 86400) / 3600);
}

}  // namespace

std::set<std::int64_t> spike_hours(const std::map<std::int64_t, double>& series, const std::set<std::int64_t>& people_hours,
                                   std::int32_t utc_offset_s) {
  // The usual level of the busy hours is the floor of every hour's level.
  std::vector<double> busy;
  for (const auto& [hour, value] : series)
    if (value > 0 && people_hours.contains(hour)) busy.push_back(value);
  const double floor = busy.size() >= 5 ? median(busy).value_or(0.0) : 0.0;

  std::array<std::vector<double>, 24> groups;
  for (const auto& [hour, value] : series)
    if (const auto h = hour_of_day(hour, utc_offset_s)) groups[static_cast<std::size_t>(*h)].push_back(value);
  std::array<double, 24> profile{};
  for (std::size_t h = 0; h < 24; ++h) profile[h] = std::max(median(groups[h]).value_or(0.0), floor);

  std::set<std::int64_t> spikes;
  for (const auto& [hour, value] : series) {
    const auto h = hour_of_day(hour, utc_offset_s);
    if (h && value > 3 * profile[static_cast<std::size_t>(*h)]) spikes.insert(hour);
  }
  return spikes;
}

}  // namespace qel_exec_reports::reports::blocks::hourly
