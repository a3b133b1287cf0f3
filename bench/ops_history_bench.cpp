// One operations-history round over a day of generated technological log,
// run against the real qel-mcp-1c-techlog program: the whole round (index
// job, 24 hours of operations and their writes) next to the time of the
// server calls it makes, as a ratio. The hours written are checked against
// what the server reports for the same hours.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "ops_e2e_log.hpp"
#include "qel_exec_history/ops_history/launcher_link.hpp"
#include "qel_exec_history/ops_history/round.hpp"
#include "qel_exec_history/ops_history/techlog_source.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_observability/stderr_layer.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ops = qel_exec_history::ops_history;
namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;
using Clock = std::chrono::steady_clock;

// Forwards to the launcher link and sums the time its calls take.
class TimedLink final : public ops::ServerLink {
 public:
  TimedLink(std::shared_ptr<ops::ServerLink> inner, std::shared_ptr<Clock::duration> spent,
            std::shared_ptr<int> kill_at_call = std::make_shared<int>(-1))
      : inner_(std::move(inner)), spent_(std::move(spent)), kill_at_call_(std::move(kill_at_call)) {}
  std::shared_ptr<ops::ServerLink> fresh(ops::nanoseconds limit) const override {
    return std::make_shared<TimedLink>(inner_->fresh(limit), spent_, kill_at_call_);
  }
  asio::awaitable<ops::CallOutcome> call_tool(std::string tool, ops::Json args, ops::Json profile,
                                              ops::nanoseconds limit) const override {
    // The server dies between two calls, as after a crash.
    if ((*kill_at_call_)-- == 0) {
      if (const auto pid = co_await inner_->running_pid()) ::kill(static_cast<pid_t>(*pid), SIGKILL);
    }
    const auto start = Clock::now();
    auto out = co_await inner_->call_tool(std::move(tool), std::move(args), std::move(profile), limit);
    *spent_ += Clock::now() - start;
    co_return out;
  }
  asio::awaitable<std::variant<ops::Json, ops::CallFailure>> request(std::string method, ops::Json params,
                                                                     ops::Json profile) const override {
    const auto start = Clock::now();
    auto out = co_await inner_->request(std::move(method), std::move(params), std::move(profile));
    *spent_ += Clock::now() - start;
    co_return out;
  }
  asio::awaitable<std::optional<std::uint32_t>> running_pid() const override { co_return co_await inner_->running_pid(); }
  void evict() const override { inner_->evict(); }

 private:
  std::shared_ptr<ops::ServerLink> inner_;
  std::shared_ptr<Clock::duration> spent_;
  std::shared_ptr<int> kill_at_call_;
};

const std::vector<std::string> kBases{"База0", "База1", "База2"};

// A day of grouped operations in three infobases.
struct Day {
  fs::path root = fs::temp_directory_path() / fmt::format("qel-ops-bench-{}", std::random_device{}());
  std::int64_t first_hour = 0;  // Unix seconds of the first generated hour
  ops::Json extra;

  Day() {
    qel_exec_history::testing::OpsLog log{root / "logs", qel_base::time::days_from_civil({2024, 5, 21}) * 86'400};
    log.write_hours(0, 24);
    first_hour = qel_exec_core::parse_local_time("2024-05-21T00:00:00").value();
    extra = {{"techlog_dir", (root / "logs").string()},
             {"index_db_path", (root / "index" / "techlog.duckdb").string()},
             {"infobases", {{{"name", kBases[0]}}, {{"name", kBases[1]}}, {{"name", kBases[2]}}}}};
  }
  // Late enough that the day's hours are no longer waited for as empty ones.
  std::int64_t reading_time() const { return first_hour + 3 * 86'400 + 1800; }
  ~Day() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  // The server's pipes keep the runtime busy while its process lives.
  io.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  return future.get();
}

struct Harness {
  asio::io_context io;
  Day& day;
  std::shared_ptr<Clock::duration> server_time = std::make_shared<Clock::duration>();
  std::shared_ptr<int> kill_at_call = std::make_shared<int>(-1);
  std::shared_ptr<ops::ServerLink> link;
  std::shared_ptr<ops::TechlogOpsSource> source;
  std::optional<ops::OpsRunner> runner;

  explicit Harness(Day& d, const fs::path& store) : day(d) {
    auto l = launcher::new_launcher(std::make_shared<launcher::ToolRegistry>(), std::make_shared<qel_keyring::testing::NoSecrets>());
    l.spawner = [](launcher::LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
      plan.entry.program = QEL_TECHLOG_BINARY;
      return launcher::launch(std::move(plan), std::move(timer));
    };
    l.background = true;
    link = std::make_shared<TimedLink>(std::make_shared<ops::LauncherLink>(std::move(l)), server_time, kill_at_call);
    auto timer = std::make_shared<qel_exec_proto::SteadyTimer>();
    ops::JobSettings job;
    job.poll_interval = std::chrono::milliseconds(20);
    // A loaded build machine must not make the server's load guard pause the round.
    job.cpu_percent = job.disk_busy_percent = job.disk_queue = 1e9;
    source = std::make_shared<ops::TechlogOpsSource>(ops::TechlogOpsSource::Parts{
        .link = link,
        .environment = [extra = day.extra]() -> asio::awaitable<std::expected<ops::SourceEnvironment, ops::SourceError>> {
          co_return ops::SourceEnvironment{"bench", extra};
        },
        .gate = {},
        .timer = timer,
        .job = job});
    ops::OpsHistoryConfig config;
    config.heavy_window = ops::Always{};
    config.call_pause = {};
    config.catch_up_hours = 24;
    config.write_retry_pause = std::chrono::milliseconds(10);
    config.write_retry_attempts = 3;
    runner = ops::OpsRunner::open(store, {}, source, config, "1.0.0", qel_platform::system_clock(), timer);
    runner->store.meta_set("ops.history.bookmark", std::to_string(day.first_hour)).value();
    runner->store.meta_set("ops.history.backfill_done", "1").value();
  }
};

std::int64_t stored_calls(ops::OpsRunner& runner, std::int64_t hour) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(runner.store.connection(), "SELECT COALESCE(SUM(op_count), 0) FROM ops_1h WHERE ts = ?1", -1, &s, nullptr);
  sqlite3_bind_int64(s, 1, hour);
  sqlite3_step(s);
  const auto n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return n;
}

// Hours whose stored executions differ from the server's own counts, or
// that hold none, as the generated day has operations in every hour.
std::uint64_t mismatched_hours(Harness& h) {
  std::uint64_t bad = 0;
  for (int i = 0; i < 24; ++i) {
    const std::int64_t hour = h.day.first_hour + i * 3600;
    auto answer = run(h.io, h.source->aggregate(hour, hour + 3600, kBases));
    if (!answer) return 24;
    std::int64_t server = 0;
    for (const auto& base : (*answer)["infobases"]) {
      for (const auto& op : base["operations"]) server += op["count"].get<std::int64_t>();
    }
    if (server == 0 || server != stored_calls(*h.runner, hour)) ++bad;
  }
  run(h.io, h.source->release());
  return bad;
}

void BM_OpsHistoryRoundOfADay(benchmark::State& state) {
  // QEL_BENCH_LOG=info shows the round's own lines on the error stream.
  if (const char* directives = std::getenv("QEL_BENCH_LOG")) {
    qel_observability::install(std::make_shared<qel_observability::Subscriber>(
        qel_observability::Filter::parse(directives).value(),
        std::vector<std::shared_ptr<qel_observability::Layer>>{std::make_shared<qel_observability::StderrLayer>()}));
  }
  Day day;
  double round_s = 0, server_s = 0;
  std::uint64_t hours = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path store = day.root / fmt::format("metrics-{}.sqlite", std::random_device{}());
    fs::remove_all(day.root / "index");
    Harness h(day, store);
    state.ResumeTiming();
    const auto start = Clock::now();
    const auto totals = run(h.io, ops::round(*h.runner, day.reading_time()));
    round_s += std::chrono::duration<double>(Clock::now() - start).count();
    server_s += std::chrono::duration<double>(*h.server_time).count();
    hours += totals.hours;
    state.PauseTiming();
    state.counters["mismatched_hours"] = static_cast<double>(mismatched_hours(h));
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["round_s"] = round_s / n;
  state.counters["server_calls_s"] = server_s / n;
  state.counters["round_per_server"] = server_s > 0 ? round_s / server_s : 0;
  state.counters["hours"] = static_cast<double>(hours) / n;
}
BENCHMARK(BM_OpsHistoryRoundOfADay)->Unit(benchmark::kMillisecond)->Iterations(2);

// Holds the store's write lock from a second connection while it lives.
struct WriteLock {
  sqlite3* db = nullptr;
  explicit WriteLock(const fs::path& store) {
    sqlite3_open(store.c_str(), &db);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  ~WriteLock() {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

// A day read through a server killed in the middle of the round, then with
// the store held by another writer: the busy round stores nothing and keeps
// its bookmark, the next one catches up, and the hours match the server's.
void BM_OpsHistoryRoundThroughFaults(benchmark::State& state) {
  Day day;
  for (auto _ : state) {
    const fs::path store = day.root / fmt::format("metrics-{}.sqlite", std::random_device{}());
    fs::remove_all(day.root / "index");
    Harness h(day, store);
    h.runner->config.catch_up_hours = 12;
    *h.kill_at_call = 6;
    const auto first = run(h.io, ops::round(*h.runner, day.reading_time()));
    std::uint64_t busy_hours = 0;
    bool bookmark_kept = false;
    {
      WriteLock lock(store);
      const auto before = h.runner->store.meta_get("ops.history.bookmark");
      busy_hours = run(h.io, ops::round(*h.runner, day.reading_time())).hours;
      const auto after = h.runner->store.meta_get("ops.history.bookmark");
      bookmark_kept = before && after && *before == *after;
    }
    const auto second = run(h.io, ops::round(*h.runner, day.reading_time()));
    const auto bookmark = h.runner->store.meta_get("ops.history.bookmark");
    state.counters["killed_round_hours"] = static_cast<double>(first.hours);
    state.counters["busy_store_hours"] = static_cast<double>(busy_hours);
    state.counters["busy_store_bookmark_kept"] = bookmark_kept ? 1 : 0;
    state.counters["after_release_hours"] = static_cast<double>(second.hours);
    state.counters["day_done"] = bookmark && *bookmark == std::optional<std::string>(std::to_string(day.first_hour + 86'400));
    state.counters["mismatched_hours"] = static_cast<double>(mismatched_hours(h));
  }
}
BENCHMARK(BM_OpsHistoryRoundThroughFaults)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
