// What the collector's samplers hand each other: the points of one step and
// the watched 1C server processes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel_executor::collector {

// (series key, value).
using Point = std::pair<std::string, double>;
using Points = std::vector<Point>;

// A 1C server process: its id and kind, "ragent", "rmngr" or "rphost".
struct WatchedProcess {
  std::uint64_t pid = 0;
  std::string kind;
  friend auto operator<=>(const WatchedProcess&, const WatchedProcess&) = default;
};

}  // namespace qel_executor::collector
