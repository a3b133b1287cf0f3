// Tool calls through the local launcher to the scripted fake MCP server:
// round trips one at a time and eight at once (calls per second, latency at
// the median and the 99th percentile), and the cost of rebuilding a
// server's registry entry (evict, spawn, handshake, tools/list, schemas),
// next to the registry's own table operations; and a large result of a
// server handed secrets, masked of them on its way in, next to the same
// result of a server handed none.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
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

// A result of about 5 MB: 2,400 rows of a user, a host, a query text and
// a message, every 40th quoting the cluster's password.
Json large_report(const std::string& password) {
  std::mt19937 rng(7);
  Json rows = Json::array();
  for (std::size_t i = 0; i < 2400; ++i) {
    std::string query = "SELECT T1._IDRRef, T1._Version, T1._Marked, T1._Date_Time, T1._Number ";
    while (query.size() < 1900) {
      query += fmt::format("LEFT OUTER JOIN dbo._Reference{} T{} ON T1._Fld{}RRef = T{}._IDRRef ", rng() % 900,
                           rng() % 40, rng() % 9000, rng() % 40);
    }
    std::string message = fmt::format("ожидание блокировки {} мс на таблице _Reference{}", rng() % 20000, rng() % 900);
    if (i % 40 == 0) message += "; login with " + password;
    rows.push_back({{"user", fmt::format("user.{:04}.buh", i % 900)},
                    {"host", fmt::format("srv-app-{:03}.corp.example.ru", i % 240)},
                    {"query", std::move(query)},
                    {"message", std::move(message)},
                    {"reads", rng() % 100'000}});
  }
  return {{"rows", std::move(rows)}};
}

// The fake answers `report` with the large result; its script is a file,
// too large for one environment value.
struct LargeReport {
  static constexpr std::string_view kPassword = "TeCl-Stored-7x\"ж";
  std::filesystem::path script =
      std::filesystem::temp_directory_path() / fmt::format("qel-launcher-bench-{}.json", ::getpid());

  LargeReport() {
    const Json tool{{"name", "report"},
                    {"description", "large report"},
                    {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}};
    std::ofstream(script) << Json{{"extra_tools", Json::array({tool})},
                                  {"tools", {{"report", {{"structured", large_report(std::string(kPassword))}}}}}}
                                 .dump();
    // The program-wide mask as a committed profile and the store leave it.
    qel_exec_core::anonymizer::adapter_log_mask::register_profile_values(
        Json{{"cluster_address", "srv-1c-prod.corp.local"}, {"cluster_admin_user", "adm"}, {"db_host", "sql-prod-07.corp.local"}});
    qel_exec_core::anonymizer::adapter_log_mask::register_unmasked_pairs(
        {{"[скрыто: секрет]", std::string(kPassword)}});
  }
  ~LargeReport() { std::filesystem::remove(script); }

  // A launcher whose server is the fake with that script, handed `secrets`.
  void serve(Bench& bench, std::optional<Json> secrets) const {
    bench.launcher.spawner = [path = script.string(), secrets](LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
      plan.entry.program = qel_fakes::mcp_server::program_path();
      plan.env.emplace_back("QEL_FAKE_MCP_SCRIPT", path);
      plan.config["cluster_admin_user"] = "adm";
      plan.secrets = secrets;
      return launch(std::move(plan), std::move(timer));
    };
  }
};

// The large result through the launcher from a server handed the cluster's
// and the infobase's passwords, which the host takes out of it, next to the
// same from a server handed none, the calls taken in turn; the ratio is the
// fastest call of the one over the fastest of the other.
void BM_LargeResultWithServerSecrets(benchmark::State& state) {
  const LargeReport report;
  Bench handed;
  Bench plain;
  report.serve(handed, Json{{"cluster_password", std::string(LargeReport::kPassword)}, {"infobase_password", "TeIb-Stored-7x\\ж"}});
  report.serve(plain, std::nullopt);
  const ToolCall call{"1c-rac", "report", Json::object(), std::nullopt, Json::object(), {}};
  const auto timed = [&](Bench& bench, double& best) {
    const auto start = Clock::now();
    const Call answer = bench.run(bench.launcher.call_tool(call));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer) fail_on(state, answer);
    best = best == 0 ? seconds : std::min(best, seconds);
  };
  double first = 0;
  timed(handed, first);  // started before timing
  timed(plain, first);
  double with = 0;
  double without = 0;
  for (auto _ : state) {
    timed(plain, without);
    timed(handed, with);
  }
  state.counters["ratio_to_no_secrets"] = with / without;
  state.counters["no_secrets_ms"] = without * 1e3;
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
BENCHMARK(BM_LargeResultWithServerSecrets)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK_MAIN();
