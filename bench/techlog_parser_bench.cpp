// The technological-log reader on a large generated tree, on one core: the
// record stream (file reads and parsing) and the parser alone over files held
// in memory, in bytes and records per second. Each reports its speed next to
// a line count of the same bytes in the same run, as a ratio: `wc -l` over
// the files for the stream, a memchr count over the same memory for the
// parser; BM_WcLines is `wc -l` on its own.
// The tree is generated once into the temp folder; its size is QEL_TECHLOG_BENCH_BYTES
// (default 1 GiB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "format/record_stream.hpp"
#include "format/scan.hpp"
#include "support/techlog_generator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_techlog_server::format;
using Clock = std::chrono::steady_clock;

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

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::uint64_t tree_bytes(const stream::TechlogScan& scan) {
  std::uint64_t bytes = 0;
  for (const auto& file : scan.files) bytes += fs::file_size(file);
  return bytes;
}

// `wc -l` over every file of the tree; gives its wall time.
double wc_seconds(const stream::TechlogScan& scan) {
  std::string command = "wc -l";
  for (const auto& file : scan.files) command += " '" + file.string() + "'";
  command += " > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return seconds_since(start);
}

constexpr double kMiB = 1024.0 * 1024.0;

void BM_RecordStream(benchmark::State& state) {
  const auto& scan = tree();
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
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
    seconds += seconds_since(start);
  }
  const double reference = static_cast<double>(tree_bytes(scan)) / wc_seconds(scan);
  const double speed = static_cast<double>(bytes) / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["wc_MiB_per_s"] = reference / kMiB;
  state.counters["ratio_to_wc"] = speed / reference;
}
BENCHMARK(BM_RecordStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every record of a file held whole, as the stream cuts them.
std::uint64_t parse_all(std::string_view text, timestamp::LocalDateTime hour, parser::TechlogRecord& record) {
  std::uint64_t records = 0;
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (true) {
    while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) ++at;
    if (at == text.size()) return records;
    if (!parser::parse_record_into(text, at, hour, record)) std::abort();
    benchmark::DoNotOptimize(record.props.size());
    at += record.consumed;
    ++records;
  }
}

std::uint64_t count_lines(std::string_view text) {
  std::uint64_t lines = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
    ++lines;
    at = static_cast<const char*>(found) + 1;
  }
  return lines;
}

// The parser alone: each file is read into memory first, untimed.
void BM_ParseInMemory(benchmark::State& state) {
  const auto& scan = tree();
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  double parsing = 0;
  double counting = 0;
  parser::TechlogRecord record;
  for (auto _ : state) {
    for (const auto& file : scan.files) {
      const auto hour = timestamp::parse_file_hour(file.filename().string());
      const std::string text = read_whole(file);
      auto start = Clock::now();
      records += parse_all(text, *hour, record);
      parsing += seconds_since(start);
      start = Clock::now();
      benchmark::DoNotOptimize(count_lines(text));
      counting += seconds_since(start);
      bytes += text.size();
    }
  }
  state.SetIterationTime(parsing);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["records/s"] = static_cast<double>(records) / parsing;
  state.counters["line_count_MiB_per_s"] = static_cast<double>(bytes) / counting / kMiB;
  state.counters["ratio_to_line_count"] = counting / parsing;
}
BENCHMARK(BM_ParseInMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Reference point: counting the lines of the same files.
void BM_WcLines(benchmark::State& state) {
  const auto& scan = tree();
  double seconds = 0;
  for (auto _ : state) seconds += wc_seconds(scan);
  state.SetBytesProcessed(static_cast<std::int64_t>(tree_bytes(scan) * state.iterations()));
  benchmark::DoNotOptimize(seconds);
}
BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
