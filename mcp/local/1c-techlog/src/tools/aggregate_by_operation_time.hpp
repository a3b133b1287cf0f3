// Moments of the operation flow, microseconds of the 1C server's zone-less
// clock, as texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_techlog_server::tools::aggregate_by_operation {

inline constexpr std::string_view query_time_pattern = "%Y-%m-%d %H:%M:%S%.6f";
inline constexpr std::string_view answer_time_pattern = "%Y-%m-%dT%H:%M:%S%.6f";

// %Y %m %d %H %M %S and %.6f; other characters are copied. Empty for a date
// outside the years 1 to 9999.
std::string format_epoch_us(std::int64_t moment_us, std::string_view pattern);

// Date, a blank and the time, with a fraction of 3 or 6 digits only when
// it is not zero.
std::string summary_time(std::int64_t moment_us);

}  // namespace qel_techlog_server::tools::aggregate_by_operation
