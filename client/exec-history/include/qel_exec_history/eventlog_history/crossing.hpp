// A threshold crossing of one series in one hour, and the order in which
// crossings become moments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel_exec_history::eventlog_history {

struct ThresholdCrossing {
  std::int64_t hour = 0;  // Unix seconds of the hour's start
  std::string level;      // "error" or "warn"
  std::string series;
};

// Earlier hour first, then the higher level.
bool crossing_before(const ThresholdCrossing& a, const ThresholdCrossing& b);

// By hour, the higher level first within an hour; stable.
void sort_crossings(std::vector<ThresholdCrossing>& crossings);

}  // namespace qel_exec_history::eventlog_history
