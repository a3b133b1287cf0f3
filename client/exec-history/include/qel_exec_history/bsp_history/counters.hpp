// The counters of one key-operation round, also the tally of one file step.
#pragma once

#include <cstdint>

namespace qel_exec_history::bsp_history {

struct BspRoundCounters {
  std::uint64_t files_read = 0;
  std::uint64_t measurements = 0;
  std::uint64_t hour_records = 0;
  std::uint64_t skipped_merged = 0;
  std::uint64_t waiting = 0;
  std::uint64_t set_aside = 0;
  std::uint64_t missed_exports = 0;
  std::uint64_t failed = 0;

  BspRoundCounters& operator+=(const BspRoundCounters& other);
  friend bool operator==(const BspRoundCounters&, const BspRoundCounters&) = default;
};

}  // namespace qel_exec_history::bsp_history
