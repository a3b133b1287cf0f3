// What one announcement of one series in one check carries to its moment.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "qel_exec_history/collector/thresholds_watch.hpp"

namespace qel_exec_history::collector::thresholds_watch {

struct ThresholdWatch::Candidate {
  bool per_core = false;
  // The level as the norm states it; threshold holds the same level after the per-core
  // multiplication.
  double raw_threshold = 0;
  bool forecast = false;
  double hours_to_empty = 0;
  std::string key;
  double value = 0;
  // Points into the watch's norms, so that container must stay unchanged while candidates are
  // alive.
  const ms::NormRow* norm = nullptr;
  double threshold = 0;
  std::int64_t held_s = 0;
  std::uint32_t cores = 1;
  bool is_alarm = false;
};

inline constexpr std::string_view kDiskPattern = "disk.{}.free";

// Subtracts without signed overflow: a result outside the range becomes the maximum when b is
// negative, the minimum otherwise.
inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace qel_exec_history::collector::thresholds_watch
