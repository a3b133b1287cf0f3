// The assistant's digests over a busy store (400 series with three months
// of hours, a day of five-minute and minute buckets and the last 50 minutes
// in raw points alone,
// 20,000 moments, a month of operation hours of 20 infobases), called through the servers' adapters as the launcher calls
// them. Each is reported next to SQLite reading the same rows from the same
// file in the same run; the report digest also next to the bare report
// build it retells.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "commands/reports.hpp"
#include "fixture_store.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_executor/metrics_mcp/mod.hpp"
#include "qel_executor/reports_mcp/mod.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace {

namespace ms = qel_metrics_store;
namespace build = qel_exec_reports::reports::build;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::size_t kSeries = 400;
constexpr int kCores = 64;
constexpr int kDisks = 16;
constexpr int kBases = 20;
constexpr int kHistoryDays = 92;
// The stretch before the end that only raw points hold, every 10 s.
constexpr std::int64_t kRawOnly = 3'000;
constexpr int kMoments = 20'000;
constexpr std::int64_t kWeek = 7 * 86'400;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string base_name(int i) { return "База_" + std::to_string(i); }

// Names a history query may pick from: per-core and per-disk counters, the
// event-log series of every base and the session counts.
std::vector<std::pair<std::string, std::string>> series_names() {
  std::vector<std::pair<std::string, std::string>> names;
  for (int core = 0; core < kCores; ++core) names.emplace_back(fmt::format("cpu.core.{}", core), "os_counters");
  for (int disk = 0; disk < kDisks; ++disk) {
    for (const char* what : {"read_ms", "write_ms", "queue", "free_gb"}) {
      names.emplace_back(fmt::format("disk.{}.{}", disk, what), "os_counters");
    }
  }
  for (int base = 0; base < kBases; ++base) {
    for (const char* what : {"errors", "warnings", "jobs", "sessions", "logins", "locks", "deadlocks", "timeouts"}) {
      names.emplace_back(fmt::format("eventlog.{}.{}", base_name(base), what), "eventlog");
    }
  }
  const std::size_t filled = names.size();
  for (std::size_t i = filled; i < kSeries; ++i) names.emplace_back(fmt::format("rac.sessions.{}", i - filled), "rac");
  return names;
}

void write_series(ms::MetricsStore& store, std::int64_t to) {
  const std::int64_t first_hour = to - kHistoryDays * 86'400;
  for (const auto& [name, source] : series_names()) {
    const auto id = qel_exec_reports::testing::must(ms::ensure_series(store, name, "", source));
    std::vector<ms::SeriesBucket> hours;
    // The newest hour is not rolled up yet.
    for (std::int64_t ts = first_hour; ts < to - 3600; ts += 3600) {
      const double value = 20.0 + static_cast<double>((ts / 3600 + id) % 24);
      hours.push_back({id, ts, value - 5, value, value + 5, 360});
    }
    qel_exec_reports::testing::must(ms::write_buckets(store, ms::Layer::Hour, hours));
    std::vector<ms::SeriesBucket> minutes;
    for (std::int64_t ts = to - 86'400; ts < to - kRawOnly; ts += 60) {
      const double value = 30.0 + static_cast<double>((ts / 60 + id) % 17);
      minutes.push_back({id, ts, value - 1, value, value + 1, 6});
    }
    qel_exec_reports::testing::must(ms::write_buckets(store, ms::Layer::Minute, minutes));
    std::vector<ms::SeriesBucket> five_minutes;
    for (std::int64_t ts = to - 86'400; ts < to - kRawOnly - 300; ts += 300) {
      five_minutes.push_back({id, ts, 29, 38, 47, 30});
    }
    qel_exec_reports::testing::must(ms::write_buckets(store, ms::Layer::FiveMinute, five_minutes));
    std::vector<ms::Point> raw;
    for (std::int64_t ts = to - kRawOnly; ts < to; ts += 10) raw.push_back({id, ts, 30.0 + static_cast<double>((ts + id) % 13)});
    qel_exec_reports::testing::must(ms::write_points(store, raw, to));
  }
}

// Moments of a month in a few hundred groups, details as the collector
// writes them.
void write_moments(ms::MetricsStore& store, std::int64_t to) {
  const std::vector<std::string> levels{"fatal", "error", "warn", "warning", "info"};
  std::vector<ms::Moment> moments;
  for (int i = 0; i < kMoments; ++i) {
    const int group = i % 300;
    const std::string details =
        Json{{"message", fmt::format("Порог превышен: {} раз подряд", i % 7)},
             {"host", "srv-app-" + std::to_string(group % 4)},
             {"series", Json::array({fmt::format("cpu.core.{}", group % kCores), fmt::format("disk.{}.queue", i % kDisks)})}}
            .dump();
    moments.push_back({fmt::format("threshold_{}", group % 40), levels[group % levels.size()],
                       group % 2 == 0 ? "collector" : "eventlog", to - 30 * 86'400 + static_cast<std::int64_t>(i) * 129,
                       fmt::format("Событие {}", group), details,
                       group % 3 == 0 ? std::optional<std::string>(base_name(group % kBases)) : std::nullopt});
  }
  qel_exec_reports::testing::must(ms::moments::write_moments(store, moments));
}

std::vector<std::string> bases() {
  std::vector<std::string> names;
  for (int i = 0; i < kBases; ++i) names.push_back(base_name(i));
  return names;
}

struct Busy {
  qel_platform::testing::TempDir dir;
  std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  std::int64_t to = qel_platform::unix_seconds(*clock) / 3600 * 3600;
  boost::asio::thread_pool pool{2};
  std::shared_ptr<qel_executor::collector::update::StoreHolder> store;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<qel_exec_core::tool_invoke::McpAdapter> metrics;
  std::shared_ptr<qel_exec_core::tool_invoke::McpAdapter> reports;
  build::ReportBuildContext bare;

  Busy() {
    {
      auto opened = qel_exec_reports::testing::must(ms::MetricsStore::open(dir.path() / "metrics.sqlite", {}, clock));
      write_series(opened, to);
      write_moments(opened, to);
      qel_exec_reports::testing::write_operation_hours(opened, to - 30 * 86'400, 30, bases(), 12, "r1");
    }
    store = qel_exec_reports::testing::must(qel_executor::collector::update::StoreHolder::open(dir.path() / "metrics.sqlite", {}, clock));
    auto handle = qel_exec_core::db::open_migrated((dir.path() / "qel.db").string());
    if (!handle) throw std::runtime_error(handle.error());
    Json infobases = Json::array();
    for (int i = 0; i < kBases; ++i) infobases.push_back(Json{{"id", "ib" + std::to_string(i)}, {"name", base_name(i)}});
    if (!qel_exec_core::db::profile::upsert_profile(handle->connection.get(), *clock,
                                                    {"t", "wss://x", "a", Json{{"infobases", infobases}, {"os_hostname", "srv"}}})) {
      throw std::runtime_error("profile not written");
    }
    db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    auto registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>();
    auto launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(
        registry, std::make_shared<qel_keyring::testing::NoSecrets>());
    auto random = qel_platform::system_random();
    metrics = qel_executor::metrics_mcp::make_server({store, clock, pool.get_executor()});
    reports = qel_executor::reports_mcp::make_server({db, store, launcher, clock, random, pool.get_executor()});
    // The digest's own build, with the same store runner and no passport.
    const auto sources = qel_executor::commands::reports::deps(
        qel_executor::commands::reports::ReportSources{db, store, pool.get_executor(), launcher, clock, random});
    bare.db = sources.db;
    bare.store = sources.store;
    bare.clock = sources.clock;
  }
};

Busy& busy() {
  static Busy instance;
  return instance;
}

sqlite3* plain_connection() {
  static sqlite3* connection = [] {
    sqlite3* opened = nullptr;
    sqlite3_open_v2((busy().dir.path() / "metrics.sqlite").c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    return opened;
  }();
  return connection;
}

// A column read in its stored type, as the store's own reads take it.
void read_column(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(statement, column)); break;
    case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(statement, column)); break;
    case SQLITE_TEXT: benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)))); break;
    case SQLITE_BLOB: benchmark::DoNotOptimize(sqlite3_column_blob(statement, column)); break;
    default: break;
  }
}

// Rows of a statement with its bound integers, stepped through and read.
std::uint64_t plain_rows(const char* sql, const std::vector<std::int64_t>& binds) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(plain_connection(), sql, -1, &statement, nullptr);
  for (std::size_t i = 0; i < binds.size(); ++i) sqlite3_bind_int64(statement, static_cast<int>(i + 1), binds[i]);
  std::uint64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++rows;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) read_column(statement, column);
  }
  sqlite3_finalize(statement);
  return rows;
}

// g++ 12 takes the frame that Asio's recycling allocator gives a coroutine
// from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// One runtime for every call, as in the program: the client database's lock
// outlives a call and must not outlive its runtime.
template <class Awaitable>
auto run(Awaitable awaitable) {
  static boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(awaitable), boost::asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

Json call(qel_exec_core::tool_invoke::McpAdapter& server, const std::string& tool, Json args) {
  auto answer = run(server.call_tool(tool, std::move(args)));
  if (!answer) {
    const auto* rpc = answer.error().json_rpc_error();
    throw std::runtime_error(tool + ": " + (rpc != nullptr ? rpc->message : answer.error().text()));
  }
  return std::move(*answer);
}

#pragma GCC diagnostic pop

// The series ids an answer names in its references ("qel-metrics:{id}:…").
std::vector<std::int64_t> shown_ids(const Json& answer) {
  std::vector<std::int64_t> ids;
  for (const auto& series : answer["series"]) {
    const std::string ref = series["series_ref"].get<std::string>();
    ids.push_back(std::stoll(ref.substr(ref.find(':') + 1)));
  }
  return ids;
}

void report(benchmark::State& state, double tool_seconds, double plain_seconds, std::uint64_t rows) {
  const double n = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = 1000 * tool_seconds / n;
  state.counters["plain_ms"] = 1000 * plain_seconds / n;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["tool_over_plain"] = tool_seconds / plain_seconds;
}

// The period's rows of each shown series at the layer of its step, and the
// four weeks of hours before the period that the usual-level line reads.
void BM_HistoryDigest(benchmark::State& state) {
  auto& rig = busy();
  const std::int64_t length = state.range(0);
  const Json args{{"series", "cpu"}, {"period", {{"from", rig.to - length}, {"to", rig.to}}}};
  // The layer of the digest's step: a minute up to an hour, five minutes up
  // to half a day, else an hour.
  const std::string table = length <= 3'600 ? "points_1m" : length <= 43'200 ? "points_5m" : "points_1h";
  const std::string layer =
      "SELECT ts, min_value, avg_value, max_value FROM " + table + " WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3";
  double tool_seconds = 0;
  double plain_seconds = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const Json answer = call(*rig.metrics, "history_digest", args);
    tool_seconds += seconds_since(start);
    const auto ids = shown_ids(answer);
    start = Clock::now();
    rows = plain_rows("SELECT id, name, unit, source FROM series ORDER BY id", {});
    for (const auto id : ids) {
      rows += plain_rows(layer.c_str(), {id, rig.to - length, rig.to});
      rows += plain_rows("SELECT ts, min_value, avg_value, max_value FROM points_1h WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3",
                         {id, rig.to - length - 4 * kWeek, rig.to - length});
    }
    plain_seconds += seconds_since(start);
  }
  report(state, tool_seconds, plain_seconds, rows);
}
BENCHMARK(BM_HistoryDigest)
    ->Arg(3'600)
    ->Arg(86'400)
    ->Arg(7 * 86'400)
    ->Arg(30 * 86'400)
    ->Arg(90 * 86'400)
    ->Unit(benchmark::kMillisecond);

// The newest 5,000 moments of the period, as the digest reads them.
void BM_MomentsDigest(benchmark::State& state) {
  auto& rig = busy();
  const std::int64_t length = state.range(0);
  const Json args{{"period", {{"from", rig.to - length}, {"to", rig.to}}}};
  double tool_seconds = 0;
  double plain_seconds = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(call(*rig.metrics, "moments_digest", args));
    tool_seconds += seconds_since(start);
    start = Clock::now();
    rows = plain_rows(
        "SELECT id, kind, level, source, ts, title, details, infobase FROM moments WHERE ts >= ?1 AND ts < ?2 "
        "ORDER BY ts DESC, id DESC LIMIT 5000",
        {rig.to - length, rig.to});
    plain_seconds += seconds_since(start);
  }
  report(state, tool_seconds, plain_seconds, rows);
}
BENCHMARK(BM_MomentsDigest)->Arg(86'400)->Arg(7 * 86'400)->Arg(30 * 86'400)->Unit(benchmark::kMillisecond);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The week's report of all bases against the week before: the digest over
// the bare build of the same two periods, and over SQLite reading the
// operation hours and moments of both weeks.
void BM_ReportDigest(benchmark::State& state) {
  auto& rig = busy();
  const std::int64_t from = rig.to - kWeek;
  const Json args{{"infobase", "all"},
                  {"period", {{"from", from}, {"to", rig.to}}},
                  {"compare", {{"from", from - kWeek}, {"to", from}}}};
  const build::ReportBuildRequest request{
      "all", {from, rig.to}, qel_exec_reports::reports::ReportPeriod{from - kWeek, from}};
  double tool_seconds = 0;
  double build_seconds = 0;
  double plain_seconds = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(call(*rig.reports, "digest", args));
    tool_seconds += seconds_since(start);
    start = Clock::now();
    if (!run(build::build(rig.bare, request, false, std::nullopt))) state.SkipWithError("the build failed");
    build_seconds += seconds_since(start);
    start = Clock::now();
    rows = plain_rows(
        "SELECT k.infobase, k.operation, k.kind, h.ts, h.op_count, h.sum_us, h.sketch FROM ops_1h h "
        "JOIN ops_keys k ON k.id = h.op_id WHERE h.ts >= ?1 AND h.ts < ?2",
        {from - kWeek, rig.to});
    rows += plain_rows("SELECT id, kind, level, source, ts, title, details, infobase FROM moments WHERE ts >= ?1 AND ts < ?2",
                       {from - kWeek, rig.to});
    plain_seconds += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  report(state, tool_seconds, plain_seconds, rows);
  state.counters["build_ms"] = 1000 * build_seconds / n;
  state.counters["digest_over_build"] = tool_seconds / build_seconds;
}
BENCHMARK(BM_ReportDigest)->Unit(benchmark::kMillisecond)->Iterations(5);

#pragma GCC diagnostic pop

}  // namespace

BENCHMARK_MAIN();
