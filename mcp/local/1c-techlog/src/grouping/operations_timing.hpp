// The split of a run's duration into database time, managed-lock wait and
// the rest (1C code), clamped so that the three add up to the duration.
#pragma once

#include <cstdint>

#include "grouping/operations_run.hpp"

namespace qel_techlog_server::grouping::operations::timing {

struct TimeSplit {
  std::uint64_t sql_us = 0;
  std::uint64_t lock_us = 0;
  std::uint64_t code_us = 0;
  bool clamped = false;  // database and lock time exceeded the duration
};

TimeSplit split_time(const run::RunContext& run);

}  // namespace qel_techlog_server::grouping::operations::timing
