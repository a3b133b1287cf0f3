// One event-log history round over a generated day of event log, through
// the local launcher and the real qel-mcp-1c-eventlog program, next to the
// timeline calls that round makes, sent by hand through the same launcher
// (ratio: round / calls). With --e2e the program instead runs rounds (first
// run with backfill, catch-up, a server killed mid-round, a store held busy
// by a second connection) and checks that the hourly series and moments
// match what the server reports for the same hours; it exits non-zero on a
// mismatch.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "fixtures/platform/platform_log.hpp"
#include "qel_exec_history/eventlog_history/local_launcher.hpp"
#include "qel_exec_history/eventlog_history/runner.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ev = qel_exec_history::eventlog_history;
namespace platform = qel_eventlog_server::testing::platform;
using ev::Json;
using qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher;
using qel_exec_launcher::local_mcp_launcher::launcher::LaunchSpec;
using SteadyClock = std::chrono::steady_clock;

constexpr int kSessionFinish = 13;

std::string when(std::int64_t unix_seconds) {
  const auto text = qel_exec_core::format_local_time(unix_seconds).value();  // 2024-03-01T09:00:00
  return text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + text.substr(11, 2) + text.substr(14, 2) +
         text.substr(17, 2);
}

// A busy day: sessions coming and going, errors (a spike at 10:00 and 15:00),
// warnings, background jobs and one configuration update.
std::vector<platform::PlatformEvent> day_events(std::int64_t day, int per_hour) {
  std::vector<platform::PlatformEvent> out;
  std::mt19937 random(7);
  for (int hour = 0; hour < 24; ++hour) {
    const bool spike = hour == 10 || hour == 15;
    for (int i = 0; i < per_hour; ++i) {
      const std::int64_t t = day + hour * 3600 + i * 3600 / per_hour;
      const unsigned session = 100 + random() % 40;
      switch (i % 10) {
        case 0: out.push_back({when(t), platform::kSessionStart, 'I', 'N', 3, "{0,0}", platform::kClient, 1, session, session}); break;
        case 1: out.push_back({when(t), kSessionFinish, 'I', 'N', 3, "{0,0}", platform::kClient, 1, session, session}); break;
        case 2: out.push_back({when(t), platform::kWarning, 'W', 'N', 3}); break;
        case 3: out.push_back({when(t), platform::kJobStart, 'I', 'N', 3, "{0,0}", platform::kBackgroundJob, 1, 5, 7}); break;
        case 4: out.push_back({when(t), i % 20 == 4 ? platform::kJobFail : platform::kJobSucceed, 'I', 'N', 3, "{0,0}", platform::kBackgroundJob, 1, 5, 7}); break;
        default:
          if (spike || i % 10 == 9) out.push_back({when(t), platform::kPerformError, 'E', 'N', 3, "{0,0}", platform::kClient, 2, 2, 2, "Деление на 0"});
          else out.push_back({when(t), platform::kNote, 'N', 'N', 3});
      }
    }
    if (hour == 12) out.push_back({when(day + hour * 3600 + 1800), platform::kConfigUpdate, 'I', 'N', 3, "{0,0}", platform::kClient, 1, 3, 3});
  }
  return out;
}

struct Journal {
  fs::path dir;
  std::int64_t day = 0;
};

Journal write_journal(const fs::path& dir, int per_hour) {
  const std::int64_t day = qel_exec_core::parse_local_time("2024-03-01T00:00:00").value();
  fs::create_directories(dir);
  std::ofstream(dir / "1Cv8.lgf", std::ios::binary) << platform::lgf_text() << "{4,\"_$Session$_.Finish\"," << kSessionFinish << "},\r\n";
  std::ofstream(dir / "20240301000000.lgp", std::ios::binary) << platform::lgp_text(day_events(day, per_hour));
  return {dir, day};
}

template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    out = std::move(value);
  });
  io.restart();
  while (!out && !failure) io.run_one();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

LocalMcpLauncher real_launcher() {
  LocalMcpLauncher launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(
      std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(), std::make_shared<qel_keyring::testing::NoSecrets>());
  launcher.spawner = [](LaunchSpec plan, std::shared_ptr<qel_exec_proto::Timer> timer) {
    plan.entry.program = QEL_EVENTLOG_SERVER;
    return qel_exec_launcher::local_mcp_launcher::launcher::launch(std::move(plan), std::move(timer));
  };
  return launcher;
}

// An adapter that does something between the calls of the wrapped one.
class Hooked final : public ev::TimelineAdapter {
 public:
  explicit Hooked(std::shared_ptr<ev::TimelineAdapter> inner) : inner_(std::move(inner)) {}
  std::function<void(std::size_t)> before_call;
  std::size_t calls = 0;

  asio::awaitable<ev::TimelineResult<std::vector<ev::EventlogInfobase>>> list_bases() override {
    return inner_->list_bases();
  }
  asio::awaitable<ev::TimelineResult<Json>> call(const ev::EventlogInfobase& b, std::int64_t from, std::int64_t to) override {
    ++calls;
    if (before_call) before_call(calls);
    return inner_->call(b, from, to);
  }
  asio::awaitable<ev::TimelineResult<void>> probe(const ev::EventlogInfobase& b) override { return inner_->probe(b); }

 private:
  std::shared_ptr<ev::TimelineAdapter> inner_;
};

struct Setup {
  Journal journal;
  fs::path root;
  asio::io_context io;
  std::shared_ptr<qel_exec_proto::SteadyTimer> timer = std::make_shared<qel_exec_proto::SteadyTimer>();
  std::shared_ptr<ev::McpTimelineAdapter> mcp;
  std::shared_ptr<Hooked> hooked;
  std::optional<ev::EventlogRunner> runner;

  Setup(fs::path dir, int per_hour) : journal(write_journal(dir / "journal", per_hour)), root(std::move(dir)) {
    const Json extra = {{"infobases", Json::array({{{"id", "1"}, {"name", "Торговля"}, {"eventlog_path", journal.dir.string()}}})}};
    mcp = std::make_shared<ev::McpTimelineAdapter>(
        std::make_shared<ev::LocalServerLauncher>(real_launcher()), std::chrono::seconds(600),
        [extra]() -> asio::awaitable<std::expected<std::optional<Json>, std::string>> { co_return std::optional(extra); },
        timer);
    hooked = std::make_shared<Hooked>(mcp);
    ev::EventlogHistoryConfig config;
    config.call_pause = std::chrono::nanoseconds(0);
    config.write_retry_pause = std::chrono::milliseconds(1);
    auto opened = ev::EventlogRunner::open(root / "store" / "metrics.sqlite", {}, hooked, config,
                                           {.clock = qel_platform::system_clock(), .timer = timer});
    if (!opened) throw std::runtime_error(qel_metrics_store::to_string(opened.error()));
    runner.emplace(std::move(*opened));
  }

  ev::RoundTotals round(std::int64_t now) { return run_on(io, ev::runner::round(*runner, now)); }
  ev::TimelineResult<Json> timeline(std::int64_t from, std::int64_t to) {
    return run_on(io, mcp->call({"1", "Торговля", "Торговля", journal.dir.string()}, from, to));
  }
};

// The server processes this program started.
std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) out.push_back(pid);
  }
  return out;
}

// A second connection that holds the write lock until the history's first
// busy retry, then lets it through.
class BusyHolder final : public qel_observability::Layer {
 public:
  explicit BusyHolder(const fs::path& store) {
    sqlite3_open(store.c_str(), &db_);
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  ~BusyHolder() override { sqlite3_close(db_); }
  void on_event(const qel_observability::Event& event) override {
    if (event.message == "metrics store is busy; the write is retried after a pause" && held_) {
      held_ = false;
      ++retries;
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
  }
  int retries = 0;

 private:
  sqlite3* db_ = nullptr;
  bool held_ = true;
};

int failures = 0;
void check(bool ok, const std::string& what) {
  fmt::print("{} {}\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

// Every hour of [from, to) of the store equals the server's answer for it.
void compare_with_server(Setup& s, std::int64_t from, std::int64_t to, const std::string& what) {
  auto answer = s.timeline(from, to);
  if (!answer) return check(false, what + ": server call failed");
  const auto timeline = qel_exec_history::eventlog_history::timeline::deserialize_timeline(*answer).value();
  std::map<std::string, std::map<std::int64_t, double>> expected;
  for (const auto& bucket : timeline.buckets) {
    const std::int64_t hour = qel_exec_core::parse_local_time(bucket.start).value() / 3600 * 3600;
    for (const auto& [field, value] : ev::runner::bucket_fields(bucket)) expected[field][hour] = value;
  }
  bool same = !expected.empty();
  for (const auto& [field, hours] : expected) {
    auto id = s.runner->store.find_series_id("eventlog", "eventlog.Торговля." + field).value();
    std::map<std::int64_t, double> stored;
    if (id) {
      auto read = qel_metrics_store::series_read::read_series(s.runner->store, *id, from, to, 3600).value();
      for (const auto& p : std::get<std::vector<qel_metrics_store::LayerPoint>>(read->points)) stored[p.ts] = p.avg_value;
    }
    if (stored != hours) {
      same = false;
      fmt::print("     {}: {} stored hours, {} from the server\n", field, stored.size(), hours.size());
    }
  }
  check(same, what + ": hourly series match the server's timeline");
  std::set<std::pair<std::string, std::int64_t>> notable, moments;
  for (const auto& n : timeline.notable) notable.emplace(n.kind, qel_exec_core::parse_local_time(n.at).value());
  const auto stored_moments = qel_metrics_store::moments::moments_in_range(s.runner->store, from, to, 10000).value();
  for (const auto& m : stored_moments) {
    if (m.moment.kind != "threshold") moments.emplace(m.moment.kind, m.moment.ts);
  }
  check(notable == moments && !notable.empty(), what + ": notable moments match the server's");
}

std::optional<std::int64_t> meta_i64(Setup& s, const std::string& key) {
  return qel_exec_history::read_meta_i64(s.runner->store, key).value();
}

int run_e2e() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("qel-evlog-e2e-{}", getpid());
  {
    Setup s(dir, 60);
    const std::int64_t day = s.journal.day;
    const std::string bookmark = "eventlog.history.Торговля.bookmark";

    // First run at 20:30: bookmark at 20:00, the backfill reads the day before it and stops at the journal start.
    s.round(day + 20 * 3600 + 1800);
    check(meta_i64(s, bookmark) == day + 20 * 3600, "first run sets the bookmark to the current hour");
    check(s.runner->store.meta_get("eventlog.history.Торговля.backfill_done").value() == std::optional<std::string>("1"),
          "backfill finishes at the journal start");
    check(s.runner->store.meta_get("eventlog.history.status").value() == std::optional<std::string>("ok"), "status ok");
    compare_with_server(s, day, day + 20 * 3600, "backfilled hours");

    // Catch-up of the last four hours with the server killed before the first call and the store held busy.
    std::size_t killed = 0;
    s.hooked->before_call = [&](std::size_t) {
      for (pid_t pid : child_pids()) killed += kill(pid, SIGKILL) == 0 ? 1 : 0;
    };
    auto busy = std::make_shared<BusyHolder>(dir / "store" / "metrics.sqlite");
    auto previous = qel_observability::replace_for_tests(std::make_shared<qel_observability::Subscriber>(
        qel_observability::Filter::parse("info").value(), std::vector<std::shared_ptr<qel_observability::Layer>>{busy}));
    s.round(day + 86400 + 1800);
    qel_observability::replace_for_tests(previous);
    s.hooked->before_call = nullptr;
    check(killed == 1, "the server was killed before the catch-up call");
    check(busy->retries == 1, "the busy store was retried");
    check(meta_i64(s, bookmark) == day + 86400, "catch-up moves the bookmark to the current hour");
    compare_with_server(s, day, day + 86400, "the whole day");
  }
  fs::remove_all(dir);
  fmt::print("{}\n", failures == 0 ? "all checks passed" : fmt::format("{} checks failed", failures));
  return failures == 0 ? 0 : 1;
}

// One round that catches up a whole day, next to the server calls it makes.
void BM_HistoryRoundOfADay(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("qel-evlog-bench-{}", getpid());
  Setup s(dir, static_cast<int>(state.range(0)));
  const std::int64_t day = s.journal.day;
  const std::string prefix = "eventlog.history.Торговля.";
  (void)s.timeline(day, day + 3600);  // the server is running before timing
  double round_s = 0;
  double calls_s = 0;
  std::size_t calls = 0;
  for (auto _ : state) {
    s.runner->store.meta_set(prefix + "bookmark", std::to_string(day)).value();
    s.runner->store.meta_set(prefix + "backfill_done", "1").value();
    const std::size_t before = s.hooked->calls;
    auto start = SteadyClock::now();
    benchmark::DoNotOptimize(s.round(day + 86400 + 1800));
    round_s += std::chrono::duration<double>(SteadyClock::now() - start).count();
    calls = s.hooked->calls - before;
    start = SteadyClock::now();
    benchmark::DoNotOptimize(s.timeline(day, day + 86400));
    calls_s += std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  state.counters["round_ms"] = round_s * 1000 / static_cast<double>(state.iterations());
  state.counters["server_calls_ms"] = calls_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = round_s / calls_s;
  state.counters["calls"] = static_cast<double>(calls);
  fs::remove_all(dir);
}
BENCHMARK(BM_HistoryRoundOfADay)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--e2e") return run_e2e();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
