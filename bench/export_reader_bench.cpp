// A 32 MiB key-operation export (the history's size limit) read by
// read_export_file: its time next to `xmllint --stream --noout` over the
// same file in the same run (ratio: ours / xmllint), and its peak memory
// next to the file's size and to the records it keeps (the reader holds the
// file's bytes once, as the history reads them, and streams the XML).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "qel_exec_history/bsp_history/reader.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reader = qel_exec_history::bsp_history::reader;

constexpr std::uint64_t kLimit = 33'554'432;

// Key operations of 200 measurements each until the file nearly fills the limit.
fs::path generate_export() {
  const fs::path path = fs::temp_directory_path() / "qel-bench-export" / "2024-03-05 14-00-00-1.xml";
  if (fs::exists(path) && fs::file_size(path) > kLimit - (1 << 20)) return path;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Performance xmlns=\"" << reader::kApdexNamespace << "\">\n";
  std::uint64_t written = 0;
  for (int op = 0; written < kLimit - (1 << 16); ++op) {
    std::string block = fmt::format("<KeyOperation nameFull=\"Документ.Реализация{}.Проведение\" targetValue=\"1.5\" long=\"false\">\n", op);
    for (int m = 0; m < 200; ++m) {
      block += fmt::format("<measurement value=\"{}.{:03}\" tUtc=\"{}\" weight=\"1\" userName=\"Пользователь {}\"/>\n",
                           m % 7, m * 37 % 1000, 63'839'664'000'000 + op * 200'000 + m * 1000, m % 40);
    }
    block += "</KeyOperation>\n";
    out << block;
    written += block.size();
  }
  out << "</Performance>\n";
  return path;
}

// VmHWM and VmRSS of this process, in MiB.
double status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Child {
  double seconds = 0;
  double peak_mib = 0;
};

// The program's wall time and its own peak resident memory.
Child run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  // The export's namespace is not an absolute URI; xmllint warns about it.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          static_cast<double>(usage.ru_maxrss) / 1024};
}

// What the kept records take: the list and the heap text of their names.
std::size_t kept_bytes(const std::vector<reader::ExportMeasurement>& records) {
  const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
  std::size_t out = records.capacity() * sizeof(reader::ExportMeasurement);
  for (const auto& r : records) out += heap(r.operation) + heap(r.user_name);
  return out;
}

void BM_ReadExportOfTheSizeLimit(benchmark::State& state) {
  const fs::path path = generate_export();
  const double file_mib = static_cast<double>(fs::file_size(path)) / (1 << 20);
  double seconds = 0;
  double peak = 0;
  std::size_t records = 0;
  std::size_t record_bytes = 0;
  for (auto _ : state) {
    reset_peak();
    const double before = status_mib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto outcome = reader::read_export_file(path, kLimit, std::chrono::system_clock::now());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, status_mib("VmHWM:") - before);
    const auto* parsed = outcome ? std::get_if<reader::Parsed>(&*outcome) : nullptr;
    if (parsed == nullptr) {
      state.SkipWithError("the export did not read");
      return;
    }
    records = parsed->measurements.size();
    record_bytes = kept_bytes(parsed->measurements);
  }
  const double ours = seconds / static_cast<double>(state.iterations());
  const Child xmllint = run_child({"xmllint", "--stream", "--noout", path.string()});
  if (xmllint.seconds == 0) state.SkipWithError("xmllint --stream did not run");
  const double record_mib = static_cast<double>(record_bytes) / (1 << 20);
  state.counters["file_MiB"] = file_mib;
  state.counters["records"] = static_cast<double>(records);
  state.counters["records_MiB"] = record_mib;
  state.counters["peak_MiB"] = peak;
  state.counters["peak_over_file_and_records"] = peak / (file_mib + record_mib);
  state.counters["xmllint_peak_MiB"] = xmllint.peak_mib;
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["xmllint_stream_ms"] = xmllint.seconds * 1e3;
  state.counters["ratio_to_xmllint_stream"] = xmllint.seconds > 0 ? ours / xmllint.seconds : 0;
}

BENCHMARK(BM_ReadExportOfTheSizeLimit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
