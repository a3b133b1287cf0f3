// One collector step with its batch written, next to the bare write of the
// same points and heartbeat: CPU time and heap allocations, and their ratios.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <new>
#include <string>

#include <fmt/format.h>

#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace {

// Compares a full collector step with a bare write in CPU time and heap allocations. The replaced
// operator new below raises this counter, and measure() reads it before and after a piece of work,
// so allocations of other threads in the process are counted as well. Each iteration runs the step
// and then the bare write, each into a store file of its own, and the sums are divided by the
// number of iterations at the end.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// The replacements pair malloc with free; GCC cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Relaxed order is enough, since only the total matters and no other data is handed over through
  // the counter.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here; asking for one byte
  // avoids that.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced too, so that every block taken from malloc goes back through
// free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

namespace ms = qel_metrics_store;
namespace runner = qel_executor::collector::runner;
constexpr int kPoints = 40;

using qel_platform::testing::TempDir;

// A host with a fixed set of figures, as many as a small server gives.
class FixedHost final : public runner::HostSource {
 public:
  void sample(runner::SampleList& out) override {
    for (int i = 0; i < kPoints; ++i) out.emplace_back(keys_[i], 1.0 + i);
  }
  void rediscover() override {}
  std::optional<std::uint32_t> processors() const override { return 8; }

 private:
  // The keys are formatted once when the host is made, which keeps that work out of the measured
  // step.
  std::vector<std::string> keys_ = [] {
    std::vector<std::string> keys;
    for (int i = 0; i < kPoints; ++i) keys.push_back(fmt::format("disk.v{}.free", i));
    return keys;
  }();
};

struct Cost {
  double cpu_s = 0;
  std::uint64_t allocations = 0;
};

template <class F>
Cost measure(F&& f) {
  // std::clock() counts the CPU time of the whole process, so time spent waiting for the disk is
  // left out.
  const std::uint64_t before = g_allocations.load();
  const std::clock_t cpu = std::clock();
  f();
  return {static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, g_allocations.load() - before};
}

void BM_CollectorStep(benchmark::State& state) {
  TempDir dir;
  auto pacer = runner::system_pacer();
  auto store = runner::metrics_store_opener(pacer->shared_clock())(dir.path() / "metrics.sqlite", true).value();
  runner::SamplerState sampler;
  sampler.sources.host = std::make_unique<FixedHost>();
  auto schedule = runner::RunnerSchedule::build({}, pacer->clock().steady_now());
  auto maintenance = runner::maintenance::handle_from_config(0, dir.path() / "metrics.sqlite", true, false,
                                                             std::make_shared<runner::maintenance::MaintenanceShared>(),
                                                             pacer);
  qel_exec_history::collector::thresholds_watch::ThresholdWatch watch(true, 300);
  runner::TickContext tick{*store, sampler, schedule, maintenance, watch, *pacer, false};

  auto plain = ms::MetricsStore::open(dir.path() / "plain.sqlite", {}, pacer->shared_clock()).value();
  std::vector<ms::Point> points;
  // The series are created before the loop, so the bare cost holds no series lookup. It writes 43
  // points, three more than the host delivers.
  for (int i = 0; i < kPoints + 3; ++i) {
    points.push_back({ms::ensure_series(plain, fmt::format("disk.v{}.free", i), "МБ", "os_counters").value(), 0, 1.0});
  }

  Cost step;
  Cost bare;
  std::int64_t now = qel_platform::unix_seconds(pacer->clock());
  for (auto _ : state) {
    // Stored time advances one second per iteration, however fast the loop runs, so each batch
    // gets a timestamp of its own.
    ++now;
    // The batch is due at once and the other three jobs are put off to the largest possible time,
    // which keeps them out of the step.
    schedule.batch.due_ms = 0;
    schedule.rac.due_ms = schedule.rediscovery.due_ms = schedule.maintenance.due_ms =
        std::numeric_limits<std::uint64_t>::max();
    const Cost s = measure([&] {
      const auto start = pacer->clock().steady_now();
      const auto now_ms = schedule.elapsed_ms(start);
      // The sample is an argument, so it is taken before the flush begins and its cost belongs to
      // the step.
      runner::flush_batch(tick, 0, start, now_ms, now, runner::sample(tick, now_ms, now));
    });
    const Cost b = measure([&] {
      for (auto& p : points) p.ts = now;
      if (!ms::write_points(plain, points, now) || !plain.meta_set("service_heartbeat", std::to_string(now))) {
        state.SkipWithError("bare write failed");
      }
    });
    step.cpu_s += s.cpu_s;
    step.allocations += s.allocations;
    bare.cpu_s += b.cpu_s;
    bare.allocations += b.allocations;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["step_cpu_us"] = 1e6 * step.cpu_s / n;
  state.counters["bare_cpu_us"] = 1e6 * bare.cpu_s / n;
  state.counters["step_allocs"] = static_cast<double>(step.allocations) / n;
  state.counters["bare_allocs"] = static_cast<double>(bare.allocations) / n;
  // The clock is coarse enough that a short run may add up to zero; the ratio is then reported as
  // 0 and not divided.
  state.counters["cpu_step_over_bare"] = bare.cpu_s > 0 ? step.cpu_s / bare.cpu_s : 0;
  state.counters["allocs_step_over_bare"] =
      bare.allocations > 0 ? static_cast<double>(step.allocations) / static_cast<double>(bare.allocations) : 0;
}
BENCHMARK(BM_CollectorStep)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
BENCHMARK_MAIN();
