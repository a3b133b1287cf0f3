// The technological-log reader on a large generated tree: record stream and
// parser throughput on one core (bytes and records per second), next to
// `wc -l` over the same files as the floor of reading them at all.
// The tree is generated once into the temp folder; its size is QEL_TECHLOG_BENCH_BYTES
// (default 1 GiB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "format/record_stream.hpp"
#include "format/scan.hpp"
#include "support/techlog_generator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_techlog_server::format;

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Four process directories of eight hours each.
const stream::TechlogScan& tree() {
  static const stream::TechlogScan scan = [] {
    const std::uint64_t bytes = env_or("QEL_TECHLOG_BENCH_BYTES", std::uint64_t{1} << 30);
    const fs::path root = fs::temp_directory_path() / fmt::format("qel_techlog_bench_{}", bytes);
    const fs::path done = root / "complete";
    if (!fs::exists(done)) {
      fs::remove_all(root);
      qel_techlog_server::testing::TechlogTreeOptions options;
      options.process_dirs = {"rphost_1234", "rphost_2345", "1cv8_5678", "rmngr_4321"};
      options.hours = 8;
      options.bytes_per_file = bytes / 32;
      qel_techlog_server::testing::generate_techlog_tree(root, options);
      fs::create_directories(done);
    }
    auto scanned = stream::scan_techlog_dir(root);
    if (!scanned) {
      fmt::print(stderr, "bench setup failed: {}\n", scanned.error().to_string());
      std::abort();
    }
    return *scanned;
  }();
  return scan;
}

void BM_RecordStream(benchmark::State& state) {
  const auto& scan = tree();
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  for (auto _ : state) {
    for (const auto& file : scan.files) {
      const auto hour = timestamp::parse_file_hour(file.filename().string());
      auto opened = stream::RecordStream::open(file, 0, *hour, true, [&](std::size_t n) { bytes += n; });
      if (!opened) std::abort();
      while (true) {
        auto next = opened->next_record();
        if (!next) std::abort();
        if (!*next) break;
        benchmark::DoNotOptimize((*next)->record.props.size());
        ++records;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Reference point: counting the lines of the same files.
void BM_WcLines(benchmark::State& state) {
  const auto& scan = tree();
  std::string command = "wc -l";
  std::uint64_t bytes = 0;
  for (const auto& file : scan.files) {
    command += " '" + file.string() + "'";
    bytes += fs::file_size(file);
  }
  command += " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
