// The background cap of Linux, measured: busy servers placed in the shared
// background job the way the MCP host places them, and their CPU use over a
// few seconds as a share of the machine, next to an uncapped busy process
// measured in the same window. Where no delegated cgroup can be made the
// benchmark skips and says which form runs instead.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qel_exec_core/mcp_host/job.hpp"
#include "qel_platform/process.hpp"

namespace {

namespace process = qel_platform::process;
namespace job = qel_exec_core::mcp_host::job;

// CPU seconds of the children reaped so far.
double reaped_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Ends the children and answers the CPU seconds they used in their lives.
double end_all(std::vector<process::Child>& children) {
  const double before = reaped_cpu_seconds();
  for (auto& child : children) {
    child.kill();
    (void)child.wait();
  }
  return reaped_cpu_seconds() - before;
}

std::optional<process::Child> busy_child(const qel_platform::jobs::JobSystem* prepared) {
  process::SpawnOptions options{.program = "/bin/sh",
                                .args = {"-c", "while :; do :; done"},
                                .stdin_mode = process::Stdio::Null,
                                .stdout_mode = process::Stdio::Null,
                                .stderr_mode = process::Stdio::Null};
  if (prepared != nullptr) prepared->prepare_spawn(options);
  auto child = process::Child::spawn(options);
  if (!child) return std::nullopt;
  return std::move(*child);
}

void BM_BackgroundCpuCap(benchmark::State& state) {
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    // The children's whole lives are measured, placing included.
    const auto began = std::chrono::steady_clock::now();
    job::SharedJob holder;
    // As many busy servers as CPUs: uncapped they would take the whole machine.
    std::vector<process::Child> capped;
    for (unsigned i = 0; i < cpus; ++i) {
      auto child = busy_child(holder.system.get());
      if (!child) {
        state.SkipWithError("a busy child did not start");
        return;
      }
      if (!job::place_in_job(holder, child->id(), "/bin/sh")) {
        state.SkipWithError("the busy child was not placed in the background job");
        return;
      }
      capped.push_back(std::move(*child));
    }
    if (!holder.job->enforces_caps()) {
      const std::string why = "no delegated cgroup here, the priority form runs: " + holder.job->effect();
      state.SkipWithError(why.c_str());
      return;
    }
    std::vector<process::Child> reference;
    if (auto child = busy_child(nullptr)) reference.push_back(std::move(*child));
    if (reference.empty()) {
      state.SkipWithError("the reference child did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const double used = end_all(capped);
    const double reference_used = end_all(reference);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double machine = wall * cpus;
    state.counters["capped_machine_percent"] = 100.0 * used / machine;
    state.counters["cap_percent"] = holder.cpu_percent;
    // At or below 1: the capped servers stayed within the cap.
    state.counters["ratio_to_cap"] = (100.0 * used / machine) / holder.cpu_percent;
    // The uncapped process of the same run, as a share of one CPU.
    state.counters["reference_cpu_percent"] = 100.0 * reference_used / wall;
    state.counters["capped_to_reference"] = reference_used > 0 ? used / reference_used : 0;
  }
}

BENCHMARK(BM_BackgroundCpuCap)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
