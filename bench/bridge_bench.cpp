// A tool call of the service through the whole bridge (fake service →
// session client → reverse unmasking → bridge → launcher → fake MCP server →
// masking and audit row → reply frame) next to the launcher's own round trip
// for the same tool, measured side by side in every iteration; and the
// reverse unmasking of a large call full of pseudonyms next to one scan of
// its text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_desktop/bridge/bridge.hpp"
#include "qel_desktop/bridge/session_receiver.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_sqlite/statement.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_proto/ws_client.hpp"
#include "qel_exec_proto/ws_transport.hpp"
#include "qel_fakes/fake_assistant.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_platform/process.hpp"

namespace {

namespace asio = boost::asio;
namespace bridge = qel_desktop::bridge;
namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;
using Json = qel_base::json::Value;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using qel_keyring::testing::NoSecrets;

// Nobody looks at the window here.
class NoWindow final : public bridge::WindowEventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

// Confirmation is never asked: the tool is read-only.
class NoGate final : public qel_executor::commands::confirmation::ConfirmationGate {
 public:
  asio::awaitable<qel_executor::commands::confirmation::GateResult> confirm(
      qel_executor::commands::confirmation::ConfirmationRequest) override {
    co_return qel_executor::commands::confirmation::Declined{};
  }
};

// Both ends of the measured path in one process. The loop thread runs io, where the launcher calls
// and the session client are spawned, and the receiver is given the one-thread pool. The benchmark
// thread only sends, and blocks on futures or on frames of the fake service.
struct Rig {
  asio::io_context io;
  // Keeps io.run() from returning while nothing is queued; the loop thread starts before the first
  // coroutine is spawned.
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
  asio::thread_pool pool{1};
  std::thread loop;
  qel_fakes::FakeAssistant fake;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("qel-bridge-bench-" + std::to_string(qel_platform::process::current_process_id()));
  std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  std::shared_ptr<qel_platform::Random> random = qel_platform::system_random();
  std::shared_ptr<qel_exec_proto::SteadyTimer> timer = std::make_shared<qel_exec_proto::SteadyTimer>();
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  launcher_ns::LocalMcpLauncher launcher =
      launcher_ns::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(), std::make_shared<NoSecrets>());
  std::shared_ptr<qel_exec_proto::ChannelWsSender> sender;
  std::shared_ptr<bridge::Bridge> bridge;
  int sequence = 0;

  // The order matters: the stored profile and the replaced spawner must be in place before start()
  // hands the database and the launcher to the bridge.
  Rig() {
    std::filesystem::create_directories(dir);
    auto handle = qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection((dir / "qel.db").string()).value());
    (void)qel_exec_core::db::migrate(handle->connection.get());
    (void)qel_exec_core::db::profile::upsert_profile(handle->connection.get(), *clock,
                                                     {"tenant-1", "wss://x/ws/session", "a", {{"commit_state", "committed"}}});
    db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    // Only the program and its script are exchanged; the plan then goes through the ordinary
    // launch, so the cost of that path stays in the measurement.
    launcher.spawner = [](launcher_ns::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> t) {
      plan.entry.program = qel_fakes::mcp_server::program_path();
      plan.env.push_back(qel_fakes::mcp_server::script_env(Json{{"server", "generic"}}));
      return launcher_ns::launch(std::move(plan), std::move(t));
    };
    loop = std::thread([this] { io.run(); });
    // Blocks until start() has set the sender and the bridge, and rethrows here if it threw.
    asio::co_spawn(io, start(), asio::use_future).get();
    // start() returns once the session loop is spawned, not once it is connected, so the first
    // frame of connection 0 is awaited before any call is sent.
    fake.wait_for_frames(0, 1);
  }

  // Dropping the guard alone would leave run() waiting for the detached session loop, hence the
  // stop. The thread must be joined before the members go, since destroying a joinable std::thread
  // ends the program.
  ~Rig() {
    keep.reset();
    io.stop();
    loop.join();
    pool.stop();
    pool.join();
    std::filesystem::remove_all(dir);
  }

  asio::awaitable<void> start() {
    // The two ends of this channel part ways: the bridge keeps the sender, and the client takes
    // the receiver, so what the bridge sends leaves through the client's connection.
    auto channel = qel_exec_proto::make_outbound_channel(io.get_executor());
    sender = channel.sender;
    auto tables = std::make_shared<bridge::SessionTables>();
    auto tool_run = std::make_shared<bridge::ToolRunState>(launcher, tables, std::make_shared<NoGate>(), random);
    auto events = std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(200);
    bridge = bridge::Bridge::create({.window = std::make_shared<NoWindow>(), .db = db, .events = events, .sender = sender,
                                     .tables = tables, .tool_run = tool_run, .clock = clock, .random = random,
                                     .timer = timer, .outbound_mask = bridge::known_values_mask()},
                                    io.get_executor());
    auto receiver = std::make_shared<bridge::SessionReceiver>(bridge, pool.get_executor());
    auto client = qel_exec_proto::WsClient::create(
        {.url = fake.url(), .api_key = "abcdefgh.0123456789abcdef0123456789abcdef", .client_role = "ui_executor",
         .client_version = "0.1.0", .protocol_version = "0.1", .heartbeat_interval = 15s, .backoff = {}},
        std::move(channel.receiver),
        {.transport = std::make_shared<qel_exec_proto::WsTransport>(), .timer = timer, .clock = clock, .random = random,
         .jitter = qel_exec_proto::seeded_jitter(*random)});
    // Detached, because the loop lasts as long as the session; awaiting it would keep start(), and
    // with it the constructor, from finishing.
    asio::co_spawn(io, bridge::run_session_loop(std::move(*client), receiver), asio::detached);
    co_return;
  }

  // Server, tool and query are the same as in the message of bridge_round_trip(). Change them
  // together, or the two timings no longer compare the same work.
  launcher_ns::ToolCall direct_call() const {
    return {"1c-rac", "search_events", Json{{"query", "errors"}}, std::nullopt, Json::object(), {}};
  }

  // Spawns the call on the loop thread and blocks on its future, so the time includes the
  // hand-over between the threads. True means that an answer came; its content is not looked at.
  bool launcher_round_trip() {
    auto called = asio::co_spawn(io, launcher.call_tool(direct_call()), asio::use_future).get();
    return called.has_value();
  }

  // Sends one tool call as the service and waits for its reply frame.
  bool bridge_round_trip() {
    // Counted before sending, so that an earlier reply is not taken for this one: with 3 texts
    // before, only a fourth ends the wait.
    const std::size_t before = fake.texts(0).size();
    std::array<std::uint8_t, 16> bytes{};
    random->fill(bytes);
    const auto envelope = qel_exec_proto::new_message(
        *clock, *random, "tool_call",
        qel_base::Uuid::v4_from_random(bytes), std::nullopt,
        Json{{"tool_call_id", "b-" + std::to_string(++sequence)}, {"mcp_id", "1c-rac"}, {"tool_name", "search_events"},
             {"args", {{"query", "errors"}}}});
    fake.send_text(0, *qel_exec_proto::to_text(envelope));
    for (;;) {
      // Counted before the look, so that a reply arriving meanwhile ends the wait at once.
      const std::size_t seen = fake.frames(0).size();
      const auto texts = fake.texts(0);
      // The newest text decides: if it is not a tool_result, the call counts as failed.
      if (texts.size() > before) return texts.back().find("\"tool_result\"") != std::string::npos;
      // A new frame need not be a text, so a successful wait only leads to another look; a failed
      // one ends the call.
      if (!fake.wait_for_frames(0, seen + 1)) return false;
    }
  }
};

// Takes a copy, so sorting leaves the caller's samples in order. With an even count it picks the
// upper of the two middle values: 1, 2, 3, 4 gives 3, and 300 samples give the 151st smallest.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_BridgeToolCallVsLauncher(benchmark::State& state) {
  Rig rig;
  // One untimed call on each path keeps the cost of first use out of the samples and shows a
  // broken rig before the loop starts.
  if (!rig.launcher_round_trip() || !rig.bridge_round_trip()) {
    state.SkipWithError("warm-up call failed");
    return;
  }
  std::vector<double> launcher_us;
  std::vector<double> bridge_us;
  for (auto _ : state) {
    // The two paths are timed apart by hand, because the framework's own time for an iteration
    // covers both calls.
    auto start = Clock::now();
    const bool direct = rig.launcher_round_trip();
    launcher_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    start = Clock::now();
    const bool bridged = rig.bridge_round_trip();
    bridge_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!direct || !bridged) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  const double direct = median(launcher_us);
  const double bridged = median(bridge_us);
  state.counters["launcher_p50_us"] = direct;
  state.counters["bridge_p50_us"] = bridged;
  // The difference of two medians, not the median of the differences: 400 us direct and 650 us
  // bridged give an overhead of 250 us and a ratio of 1.625.
  state.counters["overhead_p50_us"] = bridged - direct;
  state.counters["bridge_to_launcher"] = direct > 0 ? bridged / direct : 0.0;
}

// The fake service keeps every frame and copies them out on each look, so the
// run stays short enough for that copy to be small beside a call.
BENCHMARK(BM_BridgeToolCallVsLauncher)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The store and the argument of a call the service fills with pseudonyms:
// 20,000 known ones, each met twice, spread over a 15 MB text.
struct UnmaskRig {
  static constexpr int kPseudonyms = 20'000;
  static constexpr std::size_t kTextBytes = 15'000'000;

  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("qel-unmask-bench-" + std::to_string(qel_platform::process::current_process_id()));
  // Optional, so that the destructor can close the database before it removes the folder, while
  // the other members still exist.
  std::optional<qel_exec_core::db::DbHandle> db;
  Json payload;
  std::string text;

  UnmaskRig() {
    std::filesystem::create_directories(dir);
    db = qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection((dir / "qel.db").string()).value()).value();
    (void)qel_exec_core::db::migrate(db->connection.get());
    sqlite3* connection = db->connection.get();
    const auto clock = qel_platform::system_clock();
    (void)qel_sqlite::execute(connection, "BEGIN IMMEDIATE");
    std::vector<std::string> pseudonyms;
    // All inserts share one transaction; otherwise SQLite would commit each of the 20,000 rows on
    // its own.
    for (int i = 0; i < kPseudonyms; ++i) {
      // The offset gives every number eight hex digits, from host_10000000 to host_10004e1f. The
      // filler length below is computed from the first pseudonym and relies on all of them being
      // 13 characters long.
      pseudonyms.push_back(fmt::format("host_{:08x}", 0x10000000 + i));
      (void)qel_exec_core::db::mapping::insert_alias(
          connection, *clock,
          {.pseudonym = pseudonyms.back(), .real_value = fmt::format("srv-1c-{:05}.corp.example", i), .source = "regex",
           .category = qel_exec_core::anonymizer::MaskCategory::Host});
    }
    (void)qel_sqlite::execute(connection, "COMMIT");
    // 15,000,000 / 40,000 leaves 375 bytes for each occurrence, so the filler is 375 - 13 = 362
    // characters. The space added before each pseudonym brings the text to 15,040,000 bytes.
    const std::string filler(kTextBytes / (2 * kPseudonyms) - pseudonyms.front().size(), 'x');
    // Going through the whole list twice puts the two occurrences of a pseudonym half the text
    // apart, not side by side.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& pseudonym : pseudonyms) text += filler + " " + pseudonym;
    }
    payload = Json{{"tool_call_id", "c1"}, {"mcp_id", "1c-rac"}, {"tool_name", "search_events"},
                   {"args", {{"query", text}}}};
  }
  ~UnmaskRig() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

// The unmasking of the whole call next to one scan of the same text for
// pseudonyms: what the one pass costs beyond finding them.
void BM_UnmaskCallVsOneScan(benchmark::State& state) {
  namespace contour_reverse = qel_exec_core::anonymizer::contour_reverse;
  UnmaskRig rig;
  std::vector<double> unmask_ms;
  std::vector<double> scan_ms;
  for (auto _ : state) {
    // Copied before the clock starts: each iteration begins with the same masked call, and copying
    // 15 MB is not timed.
    Json payload = rig.payload;
    auto start = Clock::now();
    const auto outcome = contour_reverse::unmask_tool_args(payload, rig.db->connection.get());
    unmask_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    const auto matches = contour_reverse::PSEUDONYM_RE.get().find_all(rig.text);
    scan_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The two counts differ on purpose: the unmasking reports each pseudonym once, 20,000 in all,
    // while the scan finds every occurrence, 40,000.
    if (outcome.pseudonyms_used.size() != UnmaskRig::kPseudonyms || !matches ||
        matches->size() != 2 * UnmaskRig::kPseudonyms) {
      state.SkipWithError("the call was not unmasked whole");
      break;
    }
  }
  const double unmask = median(unmask_ms);
  const double scan = median(scan_ms);
  state.counters["unmask_p50_ms"] = unmask;
  state.counters["scan_p50_ms"] = scan;
  state.counters["unmask_to_scan"] = scan > 0 ? unmask / scan : 0.0;
}

// With five iterations the median is the third smallest sample.
BENCHMARK(BM_UnmaskCallVsOneScan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
