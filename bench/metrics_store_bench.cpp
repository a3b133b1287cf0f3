// The metrics store's write and read paths next to plain SQLite in the same
// run: raw points written in short transactions and rolled up into the
// minute, five-minute and hour layers, against the same rows inserted into
// a bare table in one transaction; one series read over a month from each
// layer, against a bare SELECT of the same rows; and the diagnostics'
// reads over a store of three months kept as the collector keeps it (the
// overview of a day and of a quarter, a day's chart), against bare
// SELECTs of the step's layer alone; and the roll-up of a backlog of three
// million raw points against bare aggregates of the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qel_metrics_store/maintenance.hpp"
#include "qel_metrics_store/overview.hpp"
#include "qel_metrics_store/rollup.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/clock.hpp"

namespace {

namespace ms = qel_metrics_store;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'735'689'600;
constexpr std::int64_t kMonth = 30 * 86'400;

class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("qel-metrics-bench-" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void run_sql(sqlite3* db, const std::string& text) {
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

ms::MetricsStore open_store(const fs::path& path) {
  auto store = ms::MetricsStore::open(path, {}, qel_platform::system_clock());
  if (!store) throw std::runtime_error(to_string(store.error()));
  return std::move(*store);
}

// The same rows into a bare WITHOUT ROWID table in one transaction.
double plain_inserts(const fs::path& path, const std::vector<ms::Point>& points) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  run_sql(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
              "CREATE TABLE points (series_id INTEGER NOT NULL, ts INTEGER NOT NULL, value REAL NOT NULL,"
              " PRIMARY KEY (series_id, ts)) WITHOUT ROWID");
  const auto start = Clock::now();
  run_sql(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO points VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
  for (const auto& p : points) {
    sqlite3_bind_int64(insert, 1, p.series_id);
    sqlite3_bind_int64(insert, 2, p.ts);
    sqlite3_bind_double(insert, 3, p.value);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  run_sql(db, "COMMIT");
  const double took = seconds_since(start);
  sqlite3_close(db);
  return took;
}

// Two hours of points of `series` series every 10 s, written as the
// collector does: one batch per 10 s step.
void BM_PointsWithRollups(benchmark::State& state) {
  const int series = static_cast<int>(state.range(0));
  double store_seconds = 0;
  double rollup_seconds = 0;
  double plain_seconds = 0;
  std::size_t written = 0;
  for (auto _ : state) {
    TempDir dir;
    auto store = open_store(dir.path() / "metrics.sqlite");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < series; ++i) ids.push_back(ms::ensure_series(store, "s" + std::to_string(i), "n", "bench").value());
    std::vector<std::vector<ms::Point>> steps;
    std::vector<ms::Point> all;
    for (std::int64_t ts = kNow - 7200; ts < kNow; ts += 10) {
      auto& step = steps.emplace_back();
      for (const auto id : ids) step.push_back({id, ts, static_cast<double>(ts % 97)});
      all.insert(all.end(), step.begin(), step.end());
    }
    const auto start = Clock::now();
    for (const auto& step : steps) {
      if (!ms::write_points(store, step, kNow)) state.SkipWithError("write failed");
    }
    const auto rollup_start = Clock::now();
    if (!ms::rollup::run(store, kNow, [] { return false; })) state.SkipWithError("rollup failed");
    rollup_seconds += seconds_since(rollup_start);
    store_seconds += seconds_since(start);
    plain_seconds += plain_inserts(dir.path() / "plain.sqlite", all);
    written += all.size();
  }
  state.counters["store_points_per_s"] = static_cast<double>(written) / store_seconds;
  state.counters["plain_points_per_s"] = static_cast<double>(written) / plain_seconds;
  state.counters["rollup_share"] = rollup_seconds / store_seconds;
  state.counters["store_over_plain"] = store_seconds / plain_seconds;
}
BENCHMARK(BM_PointsWithRollups)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2);

// The columns a fill writes: a bucket's own, the rest left as a store
// written before its roll-up kept them.
std::string columns_of(bool raw) {
  return raw ? " (series_id, ts, value)" : " (series_id, ts, min_value, avg_value, max_value, sample_count)";
}

// One roll-up and maintenance pass over the backlog, a reader holding one
// read transaction across it where `held`, then the next pass once it lets go.
struct BacklogRun {
  double store_seconds = 0;
  double cut_seconds = 0;
  double wal_peak = 0;
  double wal_after = 0;
  double store_bytes = 0;
};

constexpr int kBacklogSeries = 10;
constexpr std::int64_t kBacklogPerSeries = 300'000;

std::string backlog_fill() {
  return "WITH RECURSIVE t(ts) AS (SELECT " + std::to_string(kNow - kBacklogPerSeries * 10) + " UNION ALL SELECT ts + 10 FROM t WHERE ts + 10 < " +
         std::to_string(kNow) + ") INSERT INTO points_raw (series_id, ts, value) SELECT s.id, t.ts, t.ts % 97 FROM ";
}

BacklogRun run_backlog(benchmark::State& state, bool held) {
  BacklogRun run;
  TempDir dir;
  const fs::path path = dir.path() / "metrics.sqlite";
  auto store = open_store(path);
  for (int i = 0; i < kBacklogSeries; ++i) (void)ms::ensure_series(store, "s" + std::to_string(i), "n", "bench").value();
  run_sql(store.connection(), backlog_fill() + "series s, t");
  run_sql(store.connection(), "PRAGMA wal_checkpoint(TRUNCATE)");
  const auto wal_bytes = [&] {
    std::error_code error;
    const auto size = fs::file_size(path.string() + "-wal", error);
    return error ? 0.0 : static_cast<double>(size);
  };
  const ms::StopPredicate sample = [&] {
    run.wal_peak = std::max(run.wal_peak, wal_bytes());
    return false;
  };
  sqlite3* reader = nullptr;
  if (held) {
    sqlite3_open(path.c_str(), &reader);
    run_sql(reader, "BEGIN; SELECT COUNT(*) FROM points_raw");
  }
  const auto start = Clock::now();
  if (!ms::rollup::run(store, kNow, sample)) state.SkipWithError("rollup failed");
  run.store_seconds = seconds_since(start);
  const auto cut = Clock::now();
  if (!ms::maintenance::run_maintenance(store, kNow, sample)) state.SkipWithError("maintenance failed");
  run.cut_seconds = seconds_since(cut);
  run.store_bytes = static_cast<double>(fs::file_size(path));
  if (held) {
    sqlite3_close(reader);
    if (!ms::maintenance::run_maintenance(store, kNow, sample)) state.SkipWithError("maintenance failed");
  }
  run.wal_after = wal_bytes();
  return run;
}

// A backlog of 300,000 raw points in each of ten series rolled up, against
// SQLite aggregating the same rows into three plain tables in one
// transaction; then the maintenance pass that cuts the raw points and
// minutes past their age. The write-ahead log's peak (sampled at every
// check of the stop request) and its size after the pass, beside the
// store's size; and the same with a reader holding a snapshot across the
// pass, its log's peak and its size after the next pass once it lets go.
void BM_BacklogRollup(benchmark::State& state) {
  BacklogRun alone;
  BacklogRun beside;
  double plain_seconds = 0;
  for (auto _ : state) {
    alone = run_backlog(state, false);
    beside = run_backlog(state, true);
    TempDir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() / "plain.sqlite").c_str(), &db);
    run_sql(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                "CREATE TABLE series (id INTEGER PRIMARY KEY);"
                "CREATE TABLE points_raw (series_id INTEGER, ts INTEGER, value REAL, PRIMARY KEY (series_id, ts)) WITHOUT ROWID;"
                "CREATE TABLE m1 (series_id, ts, lo, mean, hi, n, PRIMARY KEY (series_id, ts)) WITHOUT ROWID;"
                "CREATE TABLE m5 (series_id, ts, lo, mean, hi, n, PRIMARY KEY (series_id, ts)) WITHOUT ROWID;"
                "CREATE TABLE h1 (series_id, ts, lo, mean, hi, n, PRIMARY KEY (series_id, ts)) WITHOUT ROWID;");
    for (int i = 1; i <= kBacklogSeries; ++i) run_sql(db, "INSERT INTO series VALUES (" + std::to_string(i) + ")");
    run_sql(db, backlog_fill() + "series s, t");
    const auto start = Clock::now();
    run_sql(db, "BEGIN;"
                "INSERT INTO m1 SELECT series_id, ts / 60 * 60, MIN(value), AVG(value), MAX(value), COUNT(*) FROM points_raw "
                "GROUP BY series_id, ts / 60;"
                "INSERT INTO m5 SELECT series_id, ts / 300 * 300, MIN(lo), SUM(mean * n) / SUM(n), MAX(hi), SUM(n) FROM m1 "
                "GROUP BY series_id, ts / 300;"
                "INSERT INTO h1 SELECT series_id, ts / 3600 * 3600, MIN(lo), SUM(mean * n) / SUM(n), MAX(hi), SUM(n) FROM m5 "
                "GROUP BY series_id, ts / 3600;"
                "COMMIT");
    plain_seconds += seconds_since(start);
    sqlite3_close(db);
  }
  state.counters["raw_points"] = static_cast<double>(kBacklogSeries * kBacklogPerSeries);
  state.counters["store_s"] = alone.store_seconds;
  state.counters["plain_s"] = plain_seconds / static_cast<double>(state.iterations());
  state.counters["store_over_plain"] = alone.store_seconds * static_cast<double>(state.iterations()) / plain_seconds;
  state.counters["cut_s"] = alone.cut_seconds;
  state.counters["wal_peak_mb"] = alone.wal_peak / 1e6;
  state.counters["store_mb"] = alone.store_bytes / 1e6;
  state.counters["wal_peak_over_store"] = alone.wal_peak / alone.store_bytes;
  state.counters["wal_after_mb"] = alone.wal_after / 1e6;
  state.counters["held_cut_s"] = beside.cut_seconds;
  state.counters["held_wal_peak_mb"] = beside.wal_peak / 1e6;
  state.counters["held_store_mb"] = beside.store_bytes / 1e6;
  state.counters["held_wal_peak_over_store"] = beside.wal_peak / beside.store_bytes;
  state.counters["held_wal_after_next_mb"] = beside.wal_after / 1e6;
}
BENCHMARK(BM_BacklogRollup)->Unit(benchmark::kMillisecond)->Iterations(1);

// One series with a month in every layer.
struct MonthStore {
  TempDir dir;
  ms::MetricsStore store = open_store(dir.path() / "metrics.sqlite");
  std::int64_t id = ms::ensure_series(store, "cpu.total", "%", "bench").value();

  MonthStore() {
    const std::string from = std::to_string(kNow - kMonth);
    const std::string sid = std::to_string(id);
    const auto fill = [&](std::string_view table, int step, bool raw) {
      const std::string values = raw ? "ts % 97" : "1, ts % 97, 100, 6";
      run_sql(store.connection(), "WITH RECURSIVE t(ts) AS (SELECT " + from + " UNION ALL SELECT ts + " + std::to_string(step) +
                                      " FROM t WHERE ts + " + std::to_string(step) + " < " + std::to_string(kNow) +
                                      ") INSERT INTO " + std::string(table) + columns_of(raw) + " SELECT " + sid + ", ts, " + values + " FROM t");
    };
    fill("points_raw", 10, true);
    fill("points_1m", 60, false);
    fill("points_5m", 300, false);
    fill("points_1h", 3600, false);
  }
};

double plain_read(sqlite3* db, std::string_view table, std::int64_t id) {
  const std::string columns = table == "points_raw" ? "ts, value" : "ts, min_value, avg_value, max_value";
  const std::string text = "SELECT " + columns + " FROM " + std::string(table) +
                           " WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY ts";
  const auto start = Clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, text.c_str(), -1, &select, nullptr);
  sqlite3_bind_int64(select, 1, id);
  sqlite3_bind_int64(select, 2, kNow - kMonth);
  sqlite3_bind_int64(select, 3, kNow);
  double sum = 0;
  while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 1);
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
  return seconds_since(start);
}

void BM_MonthRead(benchmark::State& state) {
  static MonthStore month;
  const std::int64_t step = state.range(0);
  const auto table = ms::table_of(ms::series_read::layer_for_step(step));
  double store_seconds = 0;
  double plain_seconds = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto read = ms::series_read::read_series(month.store, month.id, kNow - kMonth, kNow, step);
    store_seconds += seconds_since(start);
    if (!read || !*read) state.SkipWithError("read failed");
    rows = std::visit([](const auto& points) { return points.size(); }, (*read)->points);
    plain_seconds += plain_read(month.store.connection(), table, month.id);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["store_ms"] = 1000 * store_seconds / static_cast<double>(state.iterations());
  state.counters["plain_ms"] = 1000 * plain_seconds / static_cast<double>(state.iterations());
  state.counters["store_over_plain"] = store_seconds / plain_seconds;
}
BENCHMARK(BM_MonthRead)->Arg(10)->Arg(60)->Arg(300)->Arg(3600)->Unit(benchmark::kMillisecond);

// Forty series over three months as the collector leaves them 52 minutes
// past an hour: hours rolled up to the hour, five-minute and minute buckets
// up to the last finished ones (minutes for 14 days), raw points for two days.
struct QuarterStore {
  static constexpr std::int64_t kQuarter = 90 * 86'400;
  static constexpr std::int64_t kAt = kNow + 52 * 60 + 15;
  TempDir dir;
  ms::MetricsStore store = open_store(dir.path() / "metrics.sqlite");
  std::vector<std::int64_t> ids;

  QuarterStore() {
    const std::vector<std::string> names{"cpu.total", "cpu.queue", "mem.available", "cluster.sessions", "disk.C.queue",
                                         "disk.C.free", "disk.D.queue", "db.sessions.blocked"};
    for (const auto& name : names) ids.push_back(ms::ensure_series(store, name, "", "bench").value());
    for (int i = 0; i < 16; ++i) ids.push_back(ms::ensure_series(store, "cpu.core." + std::to_string(i), "%", "bench").value());
    for (int i = 0; i < 16; ++i) ids.push_back(ms::ensure_series(store, "proc.rphost." + std::to_string(i) + ".cpu", "%", "bench").value());
    run_sql(store.connection(), "BEGIN");
    fill("points_1h", 3600, kNow - kQuarter, kNow, false);
    fill("points_5m", 300, kNow - kQuarter, kNow + 50 * 60, false);
    fill("points_1m", 60, kNow - 14 * 86'400, kNow + 52 * 60, false);
    fill("points_raw", 10, kAt - 2 * 86'400, kAt, true);
    run_sql(store.connection(), "COMMIT");
    // Maintenance checkpoints a real store; pages read from a long WAL cost
    // more than the reads themselves.
    run_sql(store.connection(), "PRAGMA wal_checkpoint(TRUNCATE)");
  }

  void fill(std::string_view table, int step, std::int64_t from, std::int64_t to, bool raw) {
    const std::string values = raw ? "ts % 97" : "ts % 89, ts % 97, ts % 97 + 10, 6";
    const std::string times = "WITH RECURSIVE t(ts) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT ts + " +
                              std::to_string(step) + " FROM t WHERE ts + " + std::to_string(step) + " < " + std::to_string(to) + ")";
    for (const auto id : ids) {
      run_sql(store.connection(), times + " INSERT INTO " + std::string(table) + columns_of(raw) + " SELECT " + std::to_string(id) + ", ts, " + values + " FROM t");
    }
  }
};

QuarterStore& quarter_store() {
  static QuarterStore quarter;
  return quarter;
}

// The reference: one bare aggregate per series over the hour layer.
double plain_overview(sqlite3* db, const std::vector<std::int64_t>& ids, std::int64_t from, std::int64_t to) {
  const auto start = Clock::now();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*), MAX(max_value), MIN(min_value) FROM points_1h WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3",
                     -1, &select, nullptr);
  double sum = 0;
  for (const auto id : ids) {
    sqlite3_bind_int64(select, 1, id);
    sqlite3_bind_int64(select, 2, from);
    sqlite3_bind_int64(select, 3, to);
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 1);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
  return seconds_since(start);
}

void BM_QuarterStoreOverview(benchmark::State& state) {
  auto& quarter = quarter_store();
  const std::int64_t length = state.range(0) * 86'400;
  double store_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto o = ms::overview::overview(quarter.store, QuarterStore::kAt - length, QuarterStore::kAt);
    store_seconds += seconds_since(start);
    if (!o) state.SkipWithError("overview failed");
    plain_seconds += plain_overview(quarter.store.connection(), quarter.ids, QuarterStore::kAt - length, QuarterStore::kAt);
  }
  state.counters["store_ms"] = 1000 * store_seconds / static_cast<double>(state.iterations());
  state.counters["plain_ms"] = 1000 * plain_seconds / static_cast<double>(state.iterations());
  state.counters["store_over_plain"] = store_seconds / plain_seconds;
}
BENCHMARK(BM_QuarterStoreOverview)->Arg(1)->Arg(90)->Unit(benchmark::kMillisecond);

// A day's chart at the screen's five-minute step.
void BM_QuarterStoreDaySeries(benchmark::State& state) {
  auto& quarter = quarter_store();
  const std::int64_t from = QuarterStore::kAt - 86'400;
  double store_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto read = ms::series_read::read_period(quarter.store, quarter.ids.front(), from, QuarterStore::kAt, 300);
    store_seconds += seconds_since(start);
    if (!read || !*read) state.SkipWithError("read failed");
    const auto plain_start = Clock::now();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(quarter.store.connection(),
                       "SELECT ts, min_value, avg_value, max_value FROM points_5m WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY ts",
                       -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, quarter.ids.front());
    sqlite3_bind_int64(select, 2, from);
    sqlite3_bind_int64(select, 3, QuarterStore::kAt);
    double sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 2);
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    plain_seconds += seconds_since(plain_start);
  }
  state.counters["store_ms"] = 1000 * store_seconds / static_cast<double>(state.iterations());
  state.counters["plain_ms"] = 1000 * plain_seconds / static_cast<double>(state.iterations());
  state.counters["store_over_plain"] = store_seconds / plain_seconds;
}
BENCHMARK(BM_QuarterStoreDaySeries)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
