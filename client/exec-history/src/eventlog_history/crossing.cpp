#include "qel_exec_history/eventlog_history/crossing.hpp"

#include <algorithm>

#include "qel_metrics_store/moments.hpp"

namespace qel_exec_history::eventlog_history {

void sort_crossings(std::vector<ThresholdCrossing>& crossings) {
  std::ranges::stable_sort(crossings, [](const ThresholdCrossing& a, const ThresholdCrossing& b) {
    if (a.hour != b.hour) return a.hour < b.hour;
    return qel_metrics_store::moments::parse_level(a.level) > qel_metrics_store::moments::parse_level(b.level);
  });
}

}  // namespace qel_exec_history::eventlog_history
