// Event-log readers and tools on large generated logs, each next to a
// reference tool on the same data (`wc -l`, the `sqlite3` shell) with the
// ratio of the two times: .lgp parse throughput, .lgd rows per second (the
// whole table, against the shell reading the same rows), a
// search of the newest events of a large current .lgp and of a 10^7-row .lgd
// (with and without filters, its exact total checked against the shell's count),
// a search that refuses every record of eight day files and their timeline
// by hours (both through the tools, next to `wc -l` of the files), the
// timeline by hours of the 10^7-row .lgd (next to the shell's GROUP BY hour), a
// timeline over 60k configuration-update records whose background halves
// join live marks, and the peak memory of reading a damaged file. The logs are generated once into /tmp; sizes from
// QEL_EVENTLOG_BENCH_BYTES (default 1 GiB) and QEL_EVENTLOG_BENCH_ROWS
// (default 10^7).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixtures/lgd_builder.hpp"
#include "fixtures/platform/platform_log.hpp"
#include "format/lgd.hpp"
#include "format/lgp.hpp"
#include "format/lgp_backward.hpp"
#include "qel_platform/clock.hpp"
#include "tools/read_eventlog.hpp"
#include "tools/search_events.hpp"
#include "tools/timeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_eventlog_server::format;

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Records shaped like a busy server's: data changes with Cyrillic comments,
// nested data values, an occasional multi-line comment with doubled quotes.
// The records are dated on the given day of January 2024.
void write_lgp(const std::string& path, std::uint64_t bytes, unsigned day) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n";
  std::string chunk;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written < bytes; ++i) {
    const auto second = i % 86'400;
    chunk += fmt::format(
        "{{202401{:02}{:02}{:02}{:02},C,\r\n{{2444a6a8a4b40,5e2d1}},{},{},3,{},{},{},\"{}\",{},\r\n"
        "{{\"R\",{}:8f2b00155d01cd0811ee3f2b}},\"Заказ покупателя № {} от 01.01.2024\",1,1,0,{},0,\r\n{{0}}\r\n}},\r\n",
        day, second / 3600, second / 60 % 60, second % 60, i % 40, i % 3, i % 500, i % 60,
        i % 3 ? 'I' : (i % 2 ? 'E' : 'W'),
        i % 17 ? "" : "Ошибка при записи:\r\nнарушение \"\"уникальности\"\" индекса", i % 300, i, i, i % 900);
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      written += chunk.size();
      chunk.clear();
    }
  }
  out << chunk;
}

std::string generate_lgp(std::uint64_t bytes) {
  const auto path = fmt::format("/tmp/qel_eventlog_bench_{}/20240101000000.lgp", bytes);
  if (!fs::exists(path) || fs::file_size(path) < bytes) write_lgp(path, bytes, 1);
  return path;
}

// A dictionary that names every code the generated records use.
std::string named_lgf() {
  std::string out = "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n";
  for (int i = 0; i < 40; ++i) {
    out += fmt::format("{{1,3f2504e0-4f89-11d3-9a0c-0305e82c33{:02},\"Пользователь {}\",{}}},\r\n", i, i, i);
  }
  for (int i = 0; i < 3; ++i) out += fmt::format("{{2,\"PC-{:02}\",{}}},\r\n", i, i);
  out += "{3,\"1CV8C\",3},\r\n{6,\"SRV01\",1},\r\n";
  for (int i = 0; i < 60; ++i) out += fmt::format("{{4,\"_$Data$_.Update{}\",{}}},\r\n", i, i);
  for (int i = 0; i < 300; ++i) {
    out += fmt::format("{{5,3f2504e0-4f89-11d3-9a0c-0305e82c{:04},\"Документ.Заказ{}\",{}}},\r\n", i, i, i);
  }
  return out;
}

// Eight event files of a day each, `bytes` in all, with their dictionary.
std::string generate_lgp_days(std::uint64_t bytes) {
  const auto dir = fmt::format("/tmp/qel_eventlog_bench_days_{}", bytes);
  if (fs::exists(dir + "/done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir + "/1Cv8.lgf", std::ios::binary) << named_lgf();
  for (unsigned day = 1; day <= 8; ++day) write_lgp(fmt::format("{}/202401{:02}000000.lgp", dir, day), bytes / 8, day);
  std::ofstream(dir + "/done") << "";
  return dir;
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
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto read = lgp::read_lgp(path, dictionary, [] { return false; }, [&](const EventlogRecord& r) {
      ++records;
      benchmark::DoNotOptimize(r);
    });
    if (!read) state.SkipWithError(read.error().text.c_str());
  }
  const auto size = static_cast<double>(fs::file_size(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
  const double wc = run_seconds(fmt::format("wc -l '{}' > /dev/null", path));
  state.counters["wc_l_MB_per_s"] = wc > 0 ? size / 1e6 / wc : 0;
  state.counters["ratio_to_wc_l"] = wc > 0 ? ours / wc : 0;
}

void BM_LgdRows(benchmark::State& state) {
  const auto rows = env_or("QEL_EVENTLOG_BENCH_ROWS", 10'000'000);
  const auto path = generate_lgd(rows);
  std::uint64_t seen = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto read = lgd::read_lgd(path, {}, [&](EventlogRecord r) {
      ++seen;
      benchmark::DoNotOptimize(r);
      return true;
    });
    if (!read) state.SkipWithError(read.error().text().c_str());
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kIsRate);
  // The shell reads the same columns of the same rows in the same order.
  const double shell = run_seconds(fmt::format(
      "sqlite3 -readonly '{}' 'SELECT date, transactionStatus, userCode, computerCode, appCode, connectID, "
      "eventCode, severity, comment, metadataCodes, data, dataPresentation, workServerCode, primaryPortCode, "
      "secondaryPortCode, session FROM EventLog ORDER BY date DESC, rowID DESC' > /dev/null",
      path));
  state.counters["sqlite3_rows_per_s"] = shell > 0 ? static_cast<double>(rows) / shell : 0;
  state.counters["ratio_to_sqlite3"] = shell > 0 ? ours / shell : 0;
}

qel_eventlog_server::tools::ToolEnv conversation_env() { return {qel_platform::system_clock(), false}; }

// Seconds of one tool call; the answer is checked to be a success.
template <typename Run>
double tool_seconds(benchmark::State& state, Run run, const std::string& dir, const std::string& arguments) {
  const auto start = std::chrono::steady_clock::now();
  auto answer = run(dir, *qel_base::json::parse(arguments), conversation_env());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!answer) state.SkipWithError(answer.error().human_message.c_str());
  return seconds;
}

void report(benchmark::State& state, double ours, const char* reference, double theirs) {
  state.counters["tool_ms"] = ours * 1e3;
  state.counters[std::string(reference) + "_ms"] = theirs * 1e3;
  state.counters[std::string("ratio_to_") + reference] = theirs > 0 ? ours / theirs : 0;
}

// The lines the sqlite3 shell prints for `sql`; its seconds go to `seconds`.
std::optional<std::vector<std::string>> shell_lines(const std::string& path, const std::string& sql, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  FILE* shell = ::popen(fmt::format("sqlite3 -readonly '{}' '{}'", path, sql).c_str(), "r");
  if (shell == nullptr) return std::nullopt;
  std::vector<std::string> lines;
  char line[4096];
  while (std::fgets(line, sizeof line, shell) != nullptr) lines.emplace_back(line);
  const int status = ::pclose(shell);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) return std::nullopt;
  return lines;
}

// The count the sqlite3 shell prints last, after `sql`'s other answers (the
// newest rows, thrown away); its seconds go to `seconds`.
std::optional<std::uint64_t> shell_count(const std::string& path, const std::string& sql, double& seconds) {
  const auto lines = shell_lines(path, sql, seconds);
  if (!lines || lines->empty()) return std::nullopt;
  return std::strtoull(lines->back().c_str(), nullptr, 10);
}

// The answer of the last of the benchmark's calls; its seconds go to `seconds`.
template <typename Run>
std::optional<qel_eventlog_server::tool_table::ToolResult> timed_answer(benchmark::State& state, Run run,
                                                                        const std::string& dir,
                                                                        const std::string& arguments, double& seconds) {
  std::optional<qel_eventlog_server::tool_table::ToolResult> answer;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    answer = run(dir, *qel_base::json::parse(arguments), conversation_env());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return answer;
}

// search_events on the 10^7-row .lgd, with and without filters: the newest
// 100 events and the exact number of matches, next to the sqlite3 shell
// running the same newest-first query with the names joined and the same
// count. The tool's total_matches must equal the shell's count.
void search_events_lgd(benchmark::State& state, const std::string& arguments, const std::string& where) {
  const auto path = generate_lgd(env_or("QEL_EVENTLOG_BENCH_ROWS", 10'000'000));
  const auto dir = fs::path(path).parent_path().string();
  const auto sql = fmt::format(
      "SELECT e.*, u.name, c.name, a.name, v.name, m.name FROM EventLog e LEFT JOIN UserCodes u ON u.code = "
      "e.userCode LEFT JOIN ComputerCodes c ON c.code = e.computerCode LEFT JOIN AppCodes a ON a.code = e.appCode "
      "LEFT JOIN EventCodes v ON v.code = e.eventCode LEFT JOIN MetadataCodes m ON m.code = "
      "CAST(trim(e.metadataCodes, char(123, 125)) AS INTEGER){0} ORDER BY e.date DESC, e.rowID DESC LIMIT 101; "
      "SELECT count(*) FROM EventLog e{0}",
      where);
  double shell = 0;
  // Once untimed, so that both sides find the pages of a log just generated in the cache.
  (void)shell_count(path, sql, shell);
  double ours = 0;
  const auto answer = timed_answer(state, qel_eventlog_server::tools::search_events::run, dir, arguments, ours);
  if (!answer || !*answer) return state.SkipWithError("search_events failed");
  const auto count = shell_count(path, sql, shell);
  if (!count) return state.SkipWithError("the sqlite3 shell did not count");
  const auto& value = **answer;
  if (value["total_matches"] != *count || value["search_complete"] != true ||
      value["returned"] != std::min<std::uint64_t>(*count, 100)) {
    return state.SkipWithError("total_matches differs from the sqlite3 count");
  }
  state.counters["total_matches"] = static_cast<double>(*count);
  report(state, ours, "sqlite3", shell);
}

void BM_SearchEventsLgd(benchmark::State& state) { search_events_lgd(state, "{}", ""); }

// The newest 100 events of one user, named in other letter case; the shell
// answers the same rows by the user's code 8.
void BM_SearchEventsLgdFiltered(benchmark::State& state) {
  search_events_lgd(state, R"({"user":"пользователь 8","limit":100})", " WHERE e.userCode = 8");
}

// test.read_eventlog on the 10^7-row .lgd, next to the sqlite3 shell
// counting the table.
void BM_ReadEventlogLgd(benchmark::State& state) {
  const auto path = generate_lgd(env_or("QEL_EVENTLOG_BENCH_ROWS", 10'000'000));
  const auto dir = fs::path(path).parent_path().string();
  const auto read = [](const std::string& where, const qel_base::json::Value& arguments,
                       const qel_eventlog_server::tools::ToolEnv&) {
    return qel_eventlog_server::tools::read_eventlog::read_eventlog(where, arguments);
  };
  double ours = 0;
  for (auto _ : state) ours = tool_seconds(state, read, dir, "{}");
  report(state, ours, "sqlite3",
         run_seconds(fmt::format("sqlite3 -readonly '{}' 'SELECT count(*) FROM EventLog' > /dev/null", path)));
}

// search_events {} on a large current .lgp: the newest 100 events come from
// the end of the file, next to `wc -l` reading the whole file.
void BM_SearchEventsLgp(benchmark::State& state) {
  const auto path = generate_lgp(env_or("QEL_EVENTLOG_BENCH_BYTES", std::uint64_t{1} << 30));
  const auto dir = fs::path(path).parent_path();
  if (!fs::exists(dir / "1Cv8.lgf")) std::ofstream(dir / "1Cv8.lgf") << "1CV8LOG(ver 2.0)\r\n";
  double ours = 0;
  for (auto _ : state) ours = tool_seconds(state, qel_eventlog_server::tools::search_events::run, dir.string(), "{}");
  report(state, ours, "wc_l", run_seconds(fmt::format("wc -l '{}' > /dev/null", path)));
}

// A tool call over all eight files of the days' log next to `wc -l` reading
// them; `complete` is 1 when the call read them all within its budget.
void days_scan(benchmark::State& state, decltype(&qel_eventlog_server::tools::timeline::run) run,
               const std::string& arguments) {
  const auto dir = generate_lgp_days(env_or("QEL_EVENTLOG_BENCH_BYTES", std::uint64_t{1} << 30));
  double ours = 0;
  bool complete = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = run(dir, *qel_base::json::parse(arguments), conversation_env());
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer) {
      state.SkipWithError(answer.error().human_message.c_str());
      return;
    }
    complete = answer->at("search_complete").get<bool>();
  }
  state.counters["complete"] = complete ? 1 : 0;
  report(state, ours, "wc_l", run_seconds(fmt::format("wc -l '{}'/*.lgp > /dev/null", dir)));
}

// search_events with a user and an event that no record has together (the
// user's records are the odd ones, the event's the even ones): every record
// of the eight files is read and refused by its codes.
void BM_SearchEventsLgpScan(benchmark::State& state) {
  days_scan(state, qel_eventlog_server::tools::search_events::run,
            R"({"user":"Пользователь 1","event_type":"_$Data$_.Update0"})");
}

// timeline by hours of the eight days, every hour of them in the answer.
void BM_TimelineLgpDays(benchmark::State& state) {
  days_scan(state, qel_eventlog_server::tools::timeline::run, R"({"step":"hour","limit":500})");
}

// 30,000 live configuration updates, each its own session, and 30,000
// background records 20 s after them: 60k records to match, in both formats.
constexpr int kTimelinePairs = 30'000;

std::vector<qel_eventlog_server::testing::platform::PlatformEvent> timeline_events() {
  namespace platform = qel_eventlog_server::testing::platform;
  std::vector<platform::PlatformEvent> events;
  for (int i = 0; i < kTimelinePairs; ++i) {
    for (const bool background : {false, true}) {
      const int second = i + (background ? 20 : 0);
      platform::PlatformEvent e{fmt::format("20240301{:02}{:02}{:02}", second / 3600, second / 60 % 60, second % 60),
                                platform::kConfigUpdate, 'I', 'N', 3};
      e.app = background ? platform::kSystemBackgroundJob : platform::kClient;
      e.session = background ? 0 : static_cast<unsigned>(i + 1);
      events.push_back(e);
    }
  }
  std::ranges::stable_sort(events, {}, &platform::PlatformEvent::when);
  return events;
}

std::string timeline_dir(const char* format) {
  namespace platform = qel_eventlog_server::testing::platform;
  const auto dir = fmt::format("/tmp/qel_eventlog_bench_timeline_{}_{}", kTimelinePairs, format);
  if (fs::exists(dir + "/done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto events = timeline_events();
  if (std::string_view(format) == "lgp") {
    std::ofstream(dir + "/1Cv8.lgf", std::ios::binary) << platform::lgf_text();
    std::ofstream(dir + "/20240301000000.lgp", std::ios::binary) << platform::lgp_text(events);
  } else {
    std::string sql = "BEGIN;\nINSERT INTO AppCodes VALUES (1, '\"1CV8C\"'), (3, '\"SystemBackgroundJob\"');\n"
                      "INSERT INTO EventCodes VALUES (" + std::to_string(platform::kConfigUpdate) +
                      ", '\"_$InfoBase$_.ConfigUpdate\"');\n";
    for (const auto& e : events) {
      sql += fmt::format("INSERT INTO EventLog (date, severity, transactionStatus, appCode, eventCode, session) "
                         "VALUES ({}, 1, 3, {}, {}, {});\n",
                         platform::lgd_ticks(e.when), e.app, e.event, e.session);
    }
    qel_eventlog_server::testing::build_lgd(dir + "/1Cv8.lgd", sql + "COMMIT;");
  }
  std::ofstream(dir + "/done") << "";
  return dir;
}

void BM_TimelineLgp(benchmark::State& state) {
  const auto dir = timeline_dir("lgp");
  double ours = 0;
  for (auto _ : state) ours = tool_seconds(state, qel_eventlog_server::tools::timeline::run, dir, "{}");
  report(state, ours, "wc_l", run_seconds(fmt::format("wc -l '{}/20240301000000.lgp' > /dev/null", dir)));
}

// Also the record walk's time on the same log, which the database's counting
// replaces.
void BM_TimelineLgd(benchmark::State& state) {
  const auto dir = timeline_dir("lgd");
  double ours = 0;
  for (auto _ : state) ours = tool_seconds(state, qel_eventlog_server::tools::timeline::run, dir, "{}");
  state.counters["record_walk_ms"] =
      tool_seconds(state, qel_eventlog_server::tools::timeline::run_by_records, dir, "{}") * 1e3;
  report(state, ours, "sqlite3",
         run_seconds(fmt::format("sqlite3 -readonly '{}/1Cv8.lgd' 'SELECT date / 36000000, count(*) FROM EventLog "
                                 "GROUP BY 1' > /dev/null",
                                 dir)));
}

// timeline by hours of the whole 10^7-row .lgd, every hour in the answer,
// next to the sqlite3 shell counting the rows of each hour; a complete
// answer must give as many hours and as many events as the shell.
void BM_TimelineLgdRows(benchmark::State& state) {
  const auto rows = env_or("QEL_EVENTLOG_BENCH_ROWS", 10'000'000);
  const auto path = generate_lgd(rows);
  const auto dir = fs::path(path).parent_path().string();
  const std::string sql = "SELECT date / 36000000, count(*) FROM EventLog GROUP BY 1";
  double shell = 0;
  // Once untimed, so that both sides find the pages of a log just generated in the cache.
  (void)shell_lines(path, sql, shell);
  double ours = 0;
  const auto answer =
      timed_answer(state, qel_eventlog_server::tools::timeline::run, dir, R"({"step":"hour","limit":10000})", ours);
  if (!answer || !*answer) return state.SkipWithError("timeline failed");
  const auto hours = shell_lines(path, sql, shell);
  if (!hours) return state.SkipWithError("the sqlite3 shell did not count");
  const auto& value = **answer;
  // A call that the budget cut (`complete` 0) holds only the newest hours.
  const bool complete = value["search_complete"] == true;
  if (complete && (value["returned"] != hours->size() || value["totals"]["events"] != rows)) {
    return state.SkipWithError("the timeline differs from the sqlite3 hours");
  }
  state.counters["complete"] = complete ? 1 : 0;
  state.counters["hours"] = static_cast<double>(value["returned"].get<std::uint64_t>());
  report(state, ours, "sqlite3", shell);
}

// 300 MiB without one complete record, written in pieces.
std::string generate_damaged_lgp() {
  const auto dir = std::string("/tmp/qel_eventlog_bench_damaged");
  const auto path = dir + "/20240101000000.lgp";
  constexpr std::uint64_t kBytes = std::uint64_t{300} << 20;
  if (fs::exists(path) && fs::file_size(path) >= kBytes) return path;
  fs::create_directories(dir);
  std::ofstream out(path, std::ios::binary);
  out << "1CV8LOG(ver 2.0)\r\n\r\n{20240101000000,N,\r\n{0,0},1,2,3,4,5,I,\"";
  const std::string piece(std::size_t{1} << 20, 'z');
  for (std::uint64_t written = 0; written < kBytes; written += piece.size()) out << piece;
  return path;
}

// The peak resident memory since the last reset, in MiB (Linux: VmHWM).
double peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A damaged file fails at the 256 MiB window; the peak stays near it, the old
// bytes of a growing window being gone before the new ones are taken.
void BM_DamagedLgpMemory(benchmark::State& state) {
  const auto path = generate_damaged_lgp();
  const EventlogDictionary dictionary;
  double forward_peak = 0;
  double backward_peak = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    reset_peak();
    const double before = peak_mib();
    auto forward = lgp::read_lgp(path, dictionary, [] { return false; }, [](const EventlogRecord&) {});
    forward_peak = peak_mib() - before;
    reset_peak();
    lgp::TransactionEnds ends;
    auto backward = lgp::read_lgp_backward(path, dictionary, ends, [] { return false; },
                                           [](EventlogRecord) { return true; });
    backward_peak = peak_mib() - before;
    if (forward || backward) state.SkipWithError("a damaged file was read");
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["forward_peak_MiB"] = forward_peak;
  state.counters["backward_peak_MiB"] = backward_peak;
  report(state, ours, "wc_l", run_seconds(fmt::format("wc -l '{}' > /dev/null", path)));
}

BENCHMARK(BM_LgpParse)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LgdRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchEventsLgd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchEventsLgdFiltered)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadEventlogLgd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchEventsLgp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchEventsLgpScan)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TimelineLgpDays)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TimelineLgp)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TimelineLgd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TimelineLgdRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DamagedLgpMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
