// The collector program's own cost while it runs steadily: CPU seconds per
// hour and resident memory of `qel-executor --collector`, measured over a
// shortened run (QEL_BENCH_SECONDS, 60 by default) on this machine's host
// with its own data folder. The references in the same run are the
// hardware's limits: one core's hour and the machine's memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "qel_platform/process.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = qel_platform::process;

// utime + stime of the process, in seconds.
double cpu_seconds(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A "Name:   1234 kB" line of a /proc file, in bytes.
double kib_line(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size())) * 1024.0;
  }
  return 0;
}

void BM_CollectorSteadyRun(benchmark::State& state) {
  const char* configured = std::getenv("QEL_BENCH_SECONDS");
  const int seconds = configured != nullptr ? std::atoi(configured) : 60;
  for (auto _ : state) {
    qel_platform::testing::TempDir dir("qel-collector-bench-");
    auto child = process::Child::spawn({.program = QEL_EXECUTOR_BINARY,
                                        .args = {"--collector"},
                                        .inherit_environment = false,
                                        .set_environment = {{"LOCALAPPDATA", (dir.path() / "local").string()},
                                                            {"PROGRAMDATA", (dir.path() / "machine").string()},
                                                            {"PATH", "/usr/bin:/bin"},
                                                            {"QEL_SENTRY_DSN", ""},
                                                            {"QEL_LOG", "warn"}},
                                        .stdin_mode = process::Stdio::Null,
                                        .stdout_mode = process::Stdio::Null,
                                        .stderr_mode = process::Stdio::Null});
    if (!child) {
      state.SkipWithError("qel-executor did not start");
      return;
    }
    // The start-up (migrations, first store open) is not steady running.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu_start = cpu_seconds(child->id());
    const auto started = std::chrono::steady_clock::now();
    double peak_rss = 0;
    for (int i = 0; i < seconds; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      peak_rss = std::max(peak_rss, kib_line("/proc/" + std::to_string(child->id()) + "/status", "VmRSS:"));
    }
    const double cpu = cpu_seconds(child->id()) - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    child->kill();
    (void)child->wait();

    const double cpu_per_hour = cpu * 3600.0 / wall;
    const double memory = kib_line("/proc/meminfo", "MemTotal:");
    state.counters["cpu_s_per_hour"] = cpu_per_hour;
    state.counters["cpu_share_of_one_core"] = cpu_per_hour / 3600.0;
    state.counters["rss_mib"] = peak_rss / (1024.0 * 1024.0);
    state.counters["rss_share_of_ram"] = memory > 0 ? peak_rss / memory : 0;
  }
}
BENCHMARK(BM_CollectorSteadyRun)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
