// A month's report of a busy server (50 infobases, about 10^6 operation
// hours, the resource and session series of every hour) built as qel/report.save builds it, and the operations of the month
// loaded for all infobases as the blocks load them; each next to SQLite
// running the same aggregation as plain SQL over the same file in the same
// run, and the build next to one SQLite aggregation of the period's
// operation rows. The store-lock hold of the build is reported beside its time, and
// each block's share of the build beside its time over the plain SQL's.
// A chart query is timed alone and while qel/report.build runs through its
// command on a read connection of its own, as the executor runs it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fixture_store.hpp"
#include "qel_exec_proto/testing/run_to_end.hpp"
#include "qel_exec_reports/commands.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_metrics_store/ops_write.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace {

namespace ms = qel_metrics_store;
namespace build = qel_exec_reports::reports::build;
namespace ops = qel_exec_reports::reports::operations;
using Clock = std::chrono::steady_clock;
using qel_base::json::Value;

constexpr std::int64_t kTo = 1'767'225'600;
constexpr std::int64_t kFrom = kTo - 30 * 86'400;
constexpr int kInfobases = 50;
constexpr int kOperations = 28;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string infobase_name(int i) { return "База_" + std::to_string(i); }

// One day of every infobase per transaction.
void write_month(ms::MetricsStore& store) {
  for (int day = 0; day < 30; ++day) {
    std::vector<ms::OperationHour> hours;
    for (int hour = 0; hour < 24; ++hour) {
      for (int base = 0; base < kInfobases; ++base) {
        ms::OperationHour batch{"techlog", infobase_name(base), day < 20 ? "r1" : "r2", {}, kFrom + (day * 24 + hour) * 3600};
        for (int op = 0; op < kOperations; ++op) {
          ms::Sketch sketch;
          const std::uint64_t base_us = 1000 + static_cast<std::uint64_t>(op * 97 + hour * 13 + base) * 10;
          for (std::uint64_t i = 0; i < 8; ++i) sketch.add(base_us + i * 40);
          ms::OperationHourStats stats;
          stats.operation = "Документ.Операция" + std::to_string(op);
          stats.kind = op % 3 == 0 ? "posting" : op % 3 == 1 ? "form_open" : "report";
          stats.op_count = 8;
          stats.sum_us = static_cast<std::int64_t>(base_us * 8 + 1120);
          stats.min_us = static_cast<std::int64_t>(base_us);
          stats.max_us = static_cast<std::int64_t>(base_us + 280);
          stats.sketch = sketch.encode();
          batch.operations.push_back(std::move(stats));
        }
        hours.push_back(std::move(batch));
      }
    }
    qel_exec_reports::testing::must(ms::ops_write::write_ops_hours_and_meta(store, hours, {}));
  }
}

// The server's resource series and the sessions of every infobase, hourly:
// two volumes, the four DBMS wait kinds and the cluster's sessions.
void write_resources(ms::MetricsStore& store) {
  using qel_exec_reports::testing::must;
  std::vector<std::pair<std::string, double>> keys{
      {"disk.C.read_ms", 8},  {"disk.C.write_ms", 12},  {"disk.C.queue", 1},      {"disk.D.read_ms", 4},
      {"disk.D.write_ms", 5}, {"db.wait.lock.ms", 900}, {"db.wait.io.ms", 400},   {"db.wait.cpu.ms", 300},
      {"db.wait.other.ms", 100}, {"cluster.sessions", 10.0 * kInfobases}};
  for (int base = 0; base < kInfobases; ++base) keys.emplace_back("cluster." + infobase_name(base) + ".sessions", 8);
  for (const auto& [key, level] : keys) {
    const auto id = must(ms::ensure_series(store, key, "", "os_counters"));
    std::vector<ms::SeriesBucket> hours;
    for (int hour = 0; hour < 30 * 24; ++hour) {
      // Busier in the working hours of the day.
      const double v = level * (hour % 24 >= 9 && hour % 24 < 18 ? 2.5 : 1.0);
      hours.push_back({id, kFrom + hour * 3600, v, v, v * 1.5, 360});
    }
    must(ms::write_buckets(store, ms::Layer::Hour, hours));
  }
}

struct Busy {
  qel_platform::testing::TempDir dir;
  std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  std::optional<ms::MetricsStore> store;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::mutex mutex;
  double lock_seconds = 0;
  std::vector<std::string> labels;

  Busy() {
    store.emplace(qel_exec_reports::testing::must(ms::MetricsStore::open(dir.path() / "metrics.sqlite", {}, clock)));
    qel_exec_reports::testing::fill_month(*store, kFrom);
    write_month(*store);
    write_resources(*store);
    // As the store's cleanup does between collections: the reads then find
    // the month in the file rather than page by page in the log.
    sqlite3_exec(store->connection(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    auto handle = qel_exec_core::db::open_migrated((dir.path() / "qel.db").string());
    if (!handle) throw std::runtime_error(handle.error());
    Value infobases = Value::array();
    for (int i = 0; i < kInfobases; ++i) {
      infobases.push_back(Value{{"id", "ib" + std::to_string(i)}, {"name", infobase_name(i)}});
      labels.push_back(infobase_name(i));
    }
    if (!qel_exec_core::db::profile::upsert_profile(handle->connection.get(), *clock,
                                                    {"t", "wss://x", "a", Value{{"infobases", infobases}, {"os_hostname", "srv"}}})) {
      throw std::runtime_error("profile not written");
    }
    db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
  }

  qel_exec_reports::StoreRunner runner() {
    return [this](qel_exec_reports::StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
      std::lock_guard lock(mutex);
      const auto start = Clock::now();
      work(*store);
      lock_seconds += seconds_since(start);
      co_return std::expected<void, std::string>{};
    };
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

// Rows of a statement with its two period bounds, stepped through; none
// once a row fails the check.
template <class Check>
std::uint64_t checked_rows(const char* sql, const Check& check) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(plain_connection(), sql, -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, kFrom);
  sqlite3_bind_int64(statement, 2, kTo);
  std::uint64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (!check(statement)) {
      rows = 0;
      break;
    }
    ++rows;
  }
  sqlite3_finalize(statement);
  return rows;
}

std::uint64_t plain_rows(const char* sql) {
  return checked_rows(sql, [](sqlite3_stmt* statement) {
    benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    return true;
  });
}

// SQLite's own aggregation of what the build reads: every operation row of
// the period joined to its key, each of the columns the build takes
// summed, and grouped per key as the report folds them. The sketch's last
// byte is aggregated so that SQLite reads every sketch as the build does
// (a length alone would stop at the record header). The plan is SQLite's
// own (a whole scan forced instead costs the same here: the GROUP BY's sort
// of a million rows dominates). It is what a reader that lets SQLite fold
// these rows pays, so the build's ratio to it shows what the build's own
// folding costs against the database's.
constexpr const char* kReferenceSql =
    "SELECT k.infobase, k.operation, k.kind, k.rules_version, SUM(h.op_count), SUM(h.sum_us), SUM(h.sql_us), "
    "SUM(h.lock_us), SUM(h.code_us), MIN(h.ts), MAX(h.ts), MAX(h.sketch_version), MAX(substr(h.sketch, -1)) "
    "FROM ops_1h h JOIN ops_keys k ON k.id = h.op_id WHERE h.ts >= ?1 AND h.ts < ?2 GROUP BY h.op_id";

// The reference's groups, each checked to have read a sketch byte.
std::uint64_t reference_groups() {
  return checked_rows(kReferenceSql, [](sqlite3_stmt* statement) {
    return sqlite3_column_type(statement, 12) == SQLITE_BLOB && sqlite3_column_bytes(statement, 12) == 1;
  });
}

// Each builder of the program timed into its slot.
build::BlockBuilders timed_builders(std::array<double, qel_exec_reports::reports::kBlockCount>& seconds) {
  auto builders = build::block_builders();
  for (std::size_t i = 0; i < builders.size(); ++i) {
    if (!builders[i]) continue;
    builders[i] = [inner = builders[i], &spent = seconds[i]](const build::BlockArgs& args, qel_exec_reports::reports::ReportBlock block) {
      const auto start = Clock::now();
      auto built = inner(args, std::move(block));
      spent += seconds_since(start);
      return built;
    };
  }
  return builders;
}

// g++ 12 takes the frame that Asio's recycling allocator gives the build's
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void BM_ReportSaveBuild(benchmark::State& state) {
  auto& rig = busy();
  std::array<double, qel_exec_reports::reports::kBlockCount> block_seconds{};
  build::ReportBuildContext context;
  context.builders = timed_builders(block_seconds);
  context.db = rig.db;
  context.store = rig.runner();
  context.clock = rig.clock;
  context.fixed_now = kTo;
  context.cached_facts = build::LocalFacts{"", "srv", {}};
  double build_seconds = 0;
  double plain_seconds = 0;
  double reference_seconds = 0;
  rig.lock_seconds = 0;
  for (auto _ : state) {
    boost::asio::io_context io;
    auto start = Clock::now();
    bool done = false;
    boost::asio::co_spawn(io, build::build(context, {"all", {kFrom, kTo}, std::nullopt}, true, qel_base::Uuid{}),
                          [&](std::exception_ptr, std::expected<qel_exec_reports::reports::ReportDocument, std::string> document) {
                            done = document.has_value() && !document->rules_versions.empty();
                          });
    io.run();
    build_seconds += seconds_since(start);
    if (!done) state.SkipWithError("the build failed");
    start = Clock::now();
    plain_rows(
        "SELECT DISTINCT k.rules_version FROM ops_1h h JOIN ops_keys k ON k.id = h.op_id "
        "WHERE k.source = 'techlog' AND h.ts >= ?1 AND h.ts < ?2");
    plain_rows(
        "SELECT id, ts, kind, level, source, title, details, infobase FROM moments WHERE ts >= ?1 AND ts < ?2 AND kind IN "
        "('settings_change','config_update','infobase_restore','platform_update','dbms_settings_change','hardware_change',"
        "'ops_rules_change') ORDER BY ts DESC, id DESC");
    plain_rows("SELECT series_id, ts, avg_value, max_value FROM points_1h WHERE ts >= ?1 AND ts < ?2 ORDER BY series_id, ts");
    plain_seconds += seconds_since(start);
    start = Clock::now();
    if (reference_groups() == 0) state.SkipWithError("the reference read no sketch");
    reference_seconds += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_ms"] = 1000 * build_seconds / n;
  state.counters["reference_ms"] = 1000 * reference_seconds / n;
  state.counters["build_over_reference"] = build_seconds / reference_seconds;
  state.counters["lock_ms"] = 1000 * rig.lock_seconds / n;
  state.counters["plain_ms"] = 1000 * plain_seconds / n;
  state.counters["build_over_plain"] = build_seconds / plain_seconds;
  state.counters["lock_over_plain"] = rig.lock_seconds / plain_seconds;
  // Each block's share of the build, and its time over the plain SQL's.
  for (std::size_t i = 0; i < block_seconds.size(); ++i) {
    if (block_seconds[i] == 0) continue;
    const std::string id(qel_exec_reports::reports::block_id_text(static_cast<qel_exec_reports::reports::BlockId>(i)));
    state.counters[id + "_share"] = block_seconds[i] / build_seconds;
    state.counters[id + "_over_plain"] = block_seconds[i] / plain_seconds;
  }
}
#pragma GCC diagnostic pop
BENCHMARK(BM_ReportSaveBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MonthOperations(benchmark::State& state) {
  auto& rig = busy();
  double store_seconds = 0;
  double plain_seconds = 0;
  std::uint64_t summaries = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto loaded = ops::load_summaries(*rig.store, rig.labels, {{kFrom, kTo}, nullptr, ms::Breakdown::None, false});
    store_seconds += seconds_since(start);
    if (!loaded) state.SkipWithError("the load failed");
    summaries = loaded ? loaded->summaries.size() : 0;
    start = Clock::now();
    plain_rows(
        "SELECT k.infobase, k.operation, k.kind, SUM(h.op_count), SUM(h.sum_us), MIN(h.min_us), MAX(h.max_us), "
        "COUNT(DISTINCT h.ts / 86400) FROM ops_1h h JOIN ops_keys k ON k.id = h.op_id "
        "WHERE k.source = 'techlog' AND h.ts >= ?1 AND h.ts < ?2 GROUP BY k.infobase, k.operation, k.kind");
    plain_seconds += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["summaries"] = static_cast<double>(summaries);
  state.counters["store_ms"] = 1000 * store_seconds / n;
  state.counters["plain_ms"] = 1000 * plain_seconds / n;
  state.counters["store_over_plain"] = store_seconds / plain_seconds;
}
BENCHMARK(BM_MonthOperations)->Unit(benchmark::kMillisecond)->Iterations(3);

qel_exec_proto::Envelope request_of(std::string type, Value payload) {
  qel_exec_proto::Envelope request;
  request.msg_id = qel_base::Uuid::parse("11111111-0000-4000-8000-000000000000").value();
  request.type = std::move(type);
  request.trace_id = qel_base::Uuid::parse("22222222-0000-4000-8000-000000000000").value();
  request.ts = "2026-01-01T00:00:00Z";
  request.payload = std::move(payload);
  return request;
}

std::shared_ptr<const qel_exec_proto::IpcHandler> handler_of(const qel_exec_reports::Entries& entries, std::string_view type) {
  for (const auto& [name, handler] : entries)
    if (name == type) return handler;
  throw std::runtime_error("no handler");
}

bool answered(const qel_exec_proto::IpcOutcome& outcome) {
  return std::holds_alternative<qel_exec_proto::IpcOutcome::Reply>(outcome.value);
}

// A day of the CPU series as the chart asks for it, alone and while
// builds of the month run one after another on a read connection.
void BM_ChartDuringBuild(benchmark::State& state) {
  auto& rig = busy();
  qel_exec_reports::CommandDeps deps{rig.db, rig.runner(), rig.clock, qel_platform::system_random(), {},
                                     build::LocalFacts{"", "srv", {}}};
  auto reader = qel_exec_reports::testing::must(ms::MetricsStore::open(rig.dir.path() / "metrics.sqlite", {}, rig.clock));
  deps.build_store = [&reader](qel_exec_reports::StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
    work(reader);
    co_return std::expected<void, std::string>{};
  };
  const auto cpu = rig.store->find_series_id("os_counters", "cpu.total");
  if (!cpu || !*cpu) {
    state.SkipWithError("no CPU series");
    return;
  }
  const auto chart = handler_of(qel_exec_reports::metrics_entries(deps), "qel/metrics.query");
  const auto report = handler_of(qel_exec_reports::report_entries(deps), "qel/report.build");
  const auto query = request_of("qel/metrics.query", Value{{"series_id", std::to_string(**cpu)}, {"from", kTo - 86'400}, {"to", kTo}});
  const auto one_chart = [&](boost::asio::io_context& io) {
    const auto start = Clock::now();
    const bool ok = answered(qel_exec_proto::testing::run_to_end(io, chart->handle(query)));
    if (!ok) state.SkipWithError("the chart query failed");
    return seconds_since(start);
  };
  double alone = 0;
  double during = 0;
  double builds = 0;
  std::uint64_t alone_n = 0;
  std::uint64_t during_n = 0;
  benchmark::IterationCount built = 0;
  for (auto _ : state) {
    boost::asio::io_context io;
    for (int i = 0; i < 20; ++i, ++alone_n) alone += one_chart(io);
    std::atomic<bool> building = true;
    std::thread builder([&] {
      boost::asio::io_context build_io;
      const auto start = Clock::now();
      const auto outcome = qel_exec_proto::testing::run_to_end(
          build_io, report->handle(request_of("qel/report.build", Value{{"infobase", "all"}, {"period", {{"from", kFrom}, {"to", kTo}}}})));
      builds += seconds_since(start);
      built += answered(outcome) ? 1 : 0;
      building = false;
    });
    while (building) {
      during += one_chart(io);
      ++during_n;
    }
    builder.join();
  }
  if (built != state.iterations()) state.SkipWithError("a build failed");
  state.counters["build_ms"] = 1000 * builds / static_cast<double>(state.iterations());
  state.counters["chart_alone_ms"] = 1000 * alone / static_cast<double>(alone_n);
  state.counters["chart_during_build_ms"] = during_n ? 1000 * during / static_cast<double>(during_n) : 0;
  state.counters["during_over_alone"] = during_n ? (during / static_cast<double>(during_n)) / (alone / static_cast<double>(alone_n)) : 0;
}
BENCHMARK(BM_ChartDuringBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
