// Writes ten generated weeks of operations, background jobs, sessions,
// active users and query statistics into a metrics store, for end-to-end
// runs of the reports over a store the collector started:
//   qel-report-store-fill <metrics.sqlite> <to, Unix seconds on an hour> <label>...
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"
#include "two_periods_store.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: qel-report-store-fill <metrics.sqlite> <to> <label>...\n", stderr);
    return 2;
  }
  std::int64_t to = 0;
  const std::string_view to_text = argv[2];
  if (std::from_chars(to_text.data(), to_text.data() + to_text.size(), to).ec != std::errc() || to % 3600 != 0) {
    std::fputs("the end must be Unix seconds on an hour\n", stderr);
    return 2;
  }
  try {
    auto store = qel_exec_reports::testing::must(
        qel_metrics_store::MetricsStore::open(argv[1], {}, qel_platform::system_clock()));
    qel_exec_reports::testing::fill_two_periods(store, to, std::vector<std::string>(argv + 3, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store not filled: %s\n", e.what());
    return 1;
  }
  return 0;
}
