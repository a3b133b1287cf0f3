// Local days of the store's UTC offset, whose boundaries are local midnights
// rounded up to a whole UTC hour, so that a day is made of whole hours.
#pragma once

#include <array>
#include <cstdint>

namespace qel_metrics_store {

class MetricsStore;

struct DayRange {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  std::int32_t offset_s = 0;
  friend bool operator==(const DayRange&, const DayRange&) = default;
};

namespace ops_merge {

// The machine's offset east of UTC at this instant.
std::int32_t machine_utc_offset();
// The configured offset of the store, else the machine's.
std::int32_t store_utc_offset(const MetricsStore& store);

std::int64_t local_day_start(std::int64_t t, std::int32_t offset);
std::int64_t next_day_boundary(std::int64_t t, std::int32_t offset);
// The span of the day record that begins at the watermark or at the day of
// `first_hour`; a remainder under 12 hours joins the following day.
DayRange day_range(std::int32_t offset, std::int64_t watermark, std::int64_t first_hour);
// b0 < … < b8: eight weeks of seven local days ending at the day of `t`.
std::array<std::int64_t, 9> local_week_bounds(const MetricsStore& store, std::int64_t t);

}  // namespace ops_merge
}  // namespace qel_metrics_store
