// A second process on one metrics file for the tests:
//   write <store> <series> <count>  writes one point per transaction and
//                                   prints "committed <ts>" after each commit;
//   hold <lock file>                holds the lock file and prints "held" or
//                                   "busy", then waits for its input to close.
#include <cstdio>
#include <iostream>
#include <string>

#include "qel_metrics_store/single_writer.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/clock.hpp"

namespace {

int write_mode(const char* path, const char* series, long count) {
  auto store = qel_metrics_store::MetricsStore::open(path, {}, qel_platform::system_clock());
  if (!store) {
    std::cout << "error " << to_string(store.error()) << std::endl;
    return 2;
  }
  auto id = qel_metrics_store::ensure_series(*store, series, "n", "test");
  if (!id) {
    std::cout << "error " << to_string(id.error()) << std::endl;
    return 2;
  }
  const std::int64_t now = qel_platform::unix_seconds(store->clock());
  for (long i = 0; i < count; ++i) {
    const qel_metrics_store::Point point{*id, now - 3600 + i, static_cast<double>(i)};
    if (auto written = qel_metrics_store::write_points(*store, std::span(&point, 1), now); !written) {
      std::cout << "error " << to_string(written.error()) << std::endl;
      return 2;
    }
    std::cout << "committed " << point.ts << std::endl;
  }
  std::cout << "done" << std::endl;
  return 0;
}

int hold_mode(const char* path) {
  auto held = qel_metrics_store::single_writer::hold_lock_file(path);
  if (!held) {
    std::cout << "error " << to_string(held.error()) << std::endl;
    return 2;
  }
  std::cout << (*held ? "held" : "busy") << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 5) return write_mode(argv[2], argv[3], std::stol(argv[4]));
  if (mode == "hold" && argc == 3) return hold_mode(argv[2]);
  std::cerr << "usage: write <store> <series> <count> | hold <lock file>\n";
  return 64;
}
