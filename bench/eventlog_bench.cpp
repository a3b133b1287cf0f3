// Event-log readers on large generated logs: .lgp parse throughput (bytes and
// records per second) and .lgd rows per second, each next to a reference
// tool on the same file (`wc -l`, the `sqlite3` shell counting the table).
// The logs are generated once into /tmp; sizes from QEL_EVENTLOG_BENCH_BYTES
// (default 1 GiB) and QEL_EVENTLOG_BENCH_ROWS (default 10^7).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "fixtures/lgd_builder.hpp"
#include "format/lgd.hpp"
#include "format/lgp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_eventlog_server::format;

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Records shaped like a busy server's: data changes with Cyrillic comments,
// nested data values, an occasional multi-line comment with doubled quotes.
std::string generate_lgp(std::uint64_t bytes) {
  const auto path = fmt::format("/tmp/qel_eventlog_bench_{}/20240101000000.lgp", bytes);
  if (fs::exists(path) && fs::file_size(path) >= bytes) return path;
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n";
  std::string chunk;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written < bytes; ++i) {
    const auto second = i % 86'400;
    chunk += fmt::format(
        "{{20240101{:02}{:02}{:02},C,\r\n{{2444a6a8a4b40,5e2d1}},{},{},3,{},{},{},\"{}\",{},\r\n"
        "{{\"R\",{}:8f2b00155d01cd0811ee3f2b}},\"Заказ покупателя № {} от 01.01.2024\",1,1,0,{},0,\r\n{{0}}\r\n}},\r\n",
        second / 3600, second / 60 % 60, second % 60, i % 40, i % 3, i % 500, i % 60,
        i % 3 ? 'I' : (i % 2 ? 'E' : 'W'),
        i % 17 ? "" : "Ошибка при записи:\r\nнарушение \"\"уникальности\"\" индекса", i % 300, i, i, i % 900);
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      written += chunk.size();
      chunk.clear();
    }
  }
  out << chunk;
  return path;
}

void exec_or_die(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    fmt::print(stderr, "bench setup failed: {}\n", error ? error : "?");
    std::abort();
  }
}

std::string generate_lgd(std::uint64_t rows) {
  const auto dir = fmt::format("/tmp/qel_eventlog_bench_rows_{}", rows);
  const auto path = dir + "/1Cv8.lgd";
  if (fs::exists(path)) return path;
  fs::create_directories(dir);
  const auto building = path + ".part";
  fs::remove(building);
  sqlite3* db = nullptr;
  sqlite3_open(building.c_str(), &db);
  exec_or_die(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  exec_or_die(db, qel_eventlog_server::testing::kLgdSchema);
  exec_or_die(db, R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
  INSERT INTO UserCodes SELECT i, 'Пользователь ' || i, '3f2504e0-4f89-11d3-9a0c-0305e82c33' || printf('%02d', i) FROM n;
INSERT INTO ComputerCodes VALUES (1, 'SRV01'), (2, 'PC-02');
INSERT INTO AppCodes VALUES (1, '1CV8C'), (2, 'BackgroundJob');
INSERT INTO EventCodes VALUES (1, '_$Data$_.Update'), (2, '_$Session$_.Start');
INSERT INTO MetadataCodes VALUES (1, 'Документ.Заказ', '3f2504e0-4f89-11d3-9a0c-0305e82c3301');
INSERT INTO WorkServerCodes VALUES (1, 'SRV01');
INSERT INTO PrimaryPortCodes VALUES (1, '1541');
INSERT INTO SecondaryPortCodes VALUES (1, '1560');
)");
  exec_or_die(db, fmt::format(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})
INSERT INTO EventLog (rowID, severity, date, connectID, session, transactionStatus, userCode, computerCode,
  appCode, eventCode, comment, metadataCodes, data, dataPresentation, workServerCode, primaryPortCode,
  secondaryPortCode)
SELECT i, i % 5, 638396640000000 + i * 3000, i % 500, i % 900, i % 4, i % 40, i % 2 + 1,
  i % 2 + 1, i % 2 + 1, 'Заказ покупателя № ' || i, '{{1}}', '{{"R",' || i || ':8f2b00155d01cd08}}',
  'Заказ покупателя № ' || i, 1, 1, 1 FROM n;
)", rows));
  sqlite3_close(db);
  fs::rename(building, path);
  return path;
}

// Seconds a shell command takes.
double run_seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LgpParse(benchmark::State& state) {
  const auto path = generate_lgp(env_or("QEL_EVENTLOG_BENCH_BYTES", std::uint64_t{1} << 30));
  const EventlogDictionary dictionary;
  std::uint64_t records = 0;
  for (auto _ : state) {
    auto read = lgp::read_lgp(path, dictionary, [] { return false; }, [&](EventlogRecord r) {
      ++records;
      benchmark::DoNotOptimize(r);
    });
    if (!read) state.SkipWithError(read.error().text.c_str());
  }
  const auto size = static_cast<double>(fs::file_size(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  const double wc = run_seconds(fmt::format("wc -l '{}' > /dev/null", path));
  state.counters["wc_l_MB_per_s"] = wc > 0 ? size / 1e6 / wc : 0;
}

void BM_LgdRows(benchmark::State& state) {
  const auto rows = env_or("QEL_EVENTLOG_BENCH_ROWS", 10'000'000);
  const auto path = generate_lgd(rows);
  std::uint64_t seen = 0;
  for (auto _ : state) {
    auto read = lgd::read_lgd(path, {}, [&](EventlogRecord r) {
      ++seen;
      benchmark::DoNotOptimize(r);
    });
    if (!read) state.SkipWithError(read.error().text().c_str());
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kIsRate);
  const double shell = run_seconds(fmt::format("sqlite3 -readonly '{}' 'SELECT count(*) FROM EventLog' > /dev/null", path));
  state.counters["sqlite3_count_rows_per_s"] = shell > 0 ? static_cast<double>(rows) / shell : 0;
}

BENCHMARK(BM_LgpParse)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LgdRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
