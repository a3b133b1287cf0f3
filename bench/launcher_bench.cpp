// Tool calls through the local launcher to the scripted fake MCP server:
// round trips one at a time and eight at once (calls per second, latency at
// the median and the 99th percentile), and the cost of rebuilding a
// server's registry entry (evict, spawn, handshake, tools/list, schemas),
// next to the registry's own table operations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/secret_store.hpp"

namespace {

namespace asio = boost::asio;
using namespace qel_exec_launcher::local_mcp_launcher::launcher;
using Clock = std::chrono::steady_clock;
using Call = std::expected<ToolCallResult, LaunchError>;

using qel_keyring::testing::NoSecrets;

struct Bench {
  asio::io_context io;  // declared first: the servers end before their runtime
  LocalMcpLauncher launcher = new_launcher(std::make_shared<ToolRegistry>(), std::make_shared<NoSecrets>());

  Bench() {
    launcher.spawner = [](LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
      plan.entry.program = qel_fakes::mcp_server::program_path();
      return launch(std::move(plan), std::move(timer));
    };
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { out = std::move(value); });
    while (!out) io.run_one();
    return std::move(*out);
  }

  ToolCall call() const {
    return ToolCall{"1c-rac", "infobase_list", Json{{"cluster_id", "c3d4e5f6"}}, std::nullopt, Json::object(), {}};
  }

  Call one() { return run(launcher.call_tool(call())); }
};

void report_latencies(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::ranges::sort(micros);
  const auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void fail_on(benchmark::State& state, const Call& call) {
  if (!call) state.SkipWithError(qel_exec_launcher::local_mcp_launcher::launch_spec::to_string(call.error()).c_str());
}

void BM_ToolCallRoundTrip(benchmark::State& state) {
  Bench bench;
  fail_on(state, bench.one());  // started before timing
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    const Call call = bench.one();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!call) {
      fail_on(state, call);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  report_latencies(state, micros);
}

// Eight calls in flight on one server; each latency runs from the start of
// the batch to that call's answer.
void BM_ToolCallConcurrent(benchmark::State& state) {
  constexpr int in_flight = 8;
  Bench bench;
  fail_on(state, bench.one());
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    int done = 0;
    for (int i = 0; i < in_flight; ++i) {
      asio::co_spawn(bench.io, bench.launcher.call_tool(bench.call()), [&](std::exception_ptr, Call call) {
        if (!call) fail_on(state, call);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ++done;
      });
    }
    while (done < in_flight) bench.io.run_one();
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
  report_latencies(state, micros);
}

// The server is evicted and the next call starts it again.
void BM_RegistryRebuild(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    bench.launcher.evict("1c-rac");
    const Call call = bench.one();
    if (!call) {
      fail_on(state, call);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

class Idle final : public McpAdapter {
 public:
  asio::awaitable<std::expected<Json, McpError>> call_tool(std::string, Json) override { co_return Json(); }
  asio::awaitable<std::expected<Json, McpError>> call_tool_with_meta(std::string, Json, Json) override {
    co_return Json();
  }
  asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for(std::string) override {
    co_return std::nullopt;
  }
};

// One server registered under 64 session scopes, looked up and removed.
void BM_RegistryTables(benchmark::State& state) {
  const auto adapter = std::make_shared<Idle>();
  std::vector<std::string> keys;
  for (int i = 0; i < 64; ++i) keys.push_back(fmt::format("1c-db-pg@infobase-{}", i));
  ToolRegistry registry;
  for (auto _ : state) {
    const auto generation = registry.current_generation("1c-db-pg");
    for (const auto& key : keys)
      registry.register_if_current(key, "1c-db-pg", generation, {"a::b"}, adapter);
    for (const auto& key : keys) benchmark::DoNotOptimize(registry.lookup_server(key));
    benchmark::DoNotOptimize(registry.remove_server_all_scopes("1c-db-pg"));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}

}  // namespace

BENCHMARK(BM_ToolCallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ToolCallConcurrent)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RegistryRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegistryTables)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
