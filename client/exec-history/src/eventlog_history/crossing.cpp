/*
 * Orders threshold crossings by hour, earliest first, and within one hour by parsed level, highest
 * first; the stable sort keeps the input order of crossings equal in both.
 */
#include "qel_exec_history/eventlog_history/crossing.hpp"

#include <algorithm>

#include "qel_metrics_store/moments.hpp"

namespace qel_exec_history::eventlog_history {

bool crossing_before(const ThresholdCrossing& a, const ThresholdCrossing& b) {
  if (a.hour != b.hour) return a.hour < b.hour;
  return qel_metrics_store::moments::parse_level(a.level) > qel_metrics_store::moments::parse_level(b.level);
}

void sort_crossings(std::vector<ThresholdCrossing>& crossings) { std::ranges::stable_sort(crossings, crossing_before); }

}  // namespace qel_exec_history::eventlog_history
