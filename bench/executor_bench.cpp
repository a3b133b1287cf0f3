// A window's tool_call_local through the IPC router, the command and the
// launcher's running server to the scripted fake MCP server, measured in
// the same loop as the launcher's own call of the same tool; the ratio is
// what the command layer (payload, registry lookup, argument check, audit
// row, reply) adds to a round trip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_executor/commands/mod.hpp"
#include "qel_fakes/mcp_server.hpp"

namespace {

namespace asio = boost::asio;
namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;
namespace commands = qel_executor::commands;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

using qel_keyring::testing::NoSecrets;

struct Bench {
  asio::io_context io;  // declared first: the servers end before their runtime
  std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  std::shared_ptr<qel_platform::Random> random = qel_platform::system_random();
  commands::CommandContext context;
  std::shared_ptr<qel_exec_proto::IpcRouter> router;

  Bench() {
    auto handle = qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection(":memory:").value()).value();
    (void)qel_exec_core::db::migrate(handle.connection.get()).value();
    context.db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(handle));
    context.secrets = std::make_shared<NoSecrets>();
    context.sender = std::make_shared<qel_exec_proto::NoopWsSender>();
    context.gate = std::make_shared<commands::confirmation::DenyAllGate>();
    context.launcher = launcher::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(), context.secrets);
    context.launcher.spawner = [](launcher::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
      plan.entry.program = qel_fakes::mcp_server::program_path();
      return launcher::launch(std::move(plan), std::move(timer));
    };
    context.mapping_events = std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(200);
    context.confirmation_handler = commands::confirmation::confirmation_response_handler(
        std::make_shared<commands::confirmation::PendingConfirmations>(), clock);
    context.clock = clock;
    context.random = random;
    router = run(commands::register_handlers(context));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { out = std::move(value); });
    io.restart();  // the registration leaves the context out of work
    while (!out) io.run_one();
    return std::move(*out);
  }

  Json arguments() const { return Json{{"cluster_id", "c3d4e5f6"}}; }

  bool launcher_call() {
    auto call = run(context.launcher.call_tool(launcher::ToolCall{"1c-rac", "infobase_list", arguments(), std::nullopt,
                                                                  Json::object(), {}}));
    return call.has_value();
  }

  bool window_call() {
    const auto request = qel_exec_proto::new_message(*clock, *random, "tool_call_local", qel_base::Uuid(), std::nullopt,
                                                     Json{{"mcp_id", "1c-rac"}, {"tool_name", "infobase_list"}, {"args", arguments()}});
    const auto outcome = run(router->dispatch(request));
    return std::holds_alternative<qel_exec_proto::IpcOutcome::Reply>(outcome.value);
  }
};

double median(std::vector<double>& values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

double micros_of(const std::function<bool()>& call, bool& ok) {
  const auto start = Clock::now();
  ok = call();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Each iteration makes one call each way, so both see the same machine load.
void BM_ToolCallLocalVsLauncher(benchmark::State& state) {
  Bench bench;
  if (!bench.launcher_call()) {  // starts the server before timing
    state.SkipWithError("the fake server did not answer");
    return;
  }
  std::vector<double> window;
  std::vector<double> direct;
  for (auto _ : state) {
    bool ok_window = false;
    bool ok_direct = false;
    window.push_back(micros_of([&] { return bench.window_call(); }, ok_window));
    direct.push_back(micros_of([&] { return bench.launcher_call(); }, ok_direct));
    if (!ok_window || !ok_direct) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  const double window_us = median(window);
  const double direct_us = median(direct);
  state.counters["tool_call_local_p50_us"] = window_us;
  state.counters["launcher_p50_us"] = direct_us;
  state.counters["ratio"] = direct_us > 0 ? window_us / direct_us : 0;
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ToolCallLocalVsLauncher)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
