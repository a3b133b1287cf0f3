// The query tools of qel-mcp-1c-techlog on generated busy hours:
// aggregate_by_operation on hours of 10^5, 10^6 and 10^7 events (rows read
// per second, peak resident memory of the call, size of the written answer,
// and its time over DuckDB's GROUP BY of the same events), and the latency of search_events, correlate_by_id and aggregate_by_event
// on the index of 10^7 events next to DuckDB answering the same rows by the
// indexed columns (reference_ms; per_reference is the tool's time over it).
// Each index is generated once into the temp folder and reused by later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "indexer/duckdb/appender.hpp"
#include "indexer/schema.hpp"
#include "qel_base/json.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"
#include "tools/aggregate_by_event.hpp"
#include "tools/aggregate_by_operation.hpp"
#include "tools/correlate_by_id.hpp"
#include "tools/search_events.hpp"
#include "support/id_columns.hpp"
#include "tools_operation_workload.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_techlog_server;
using qel_base::json::Value;

// The latency benchmarks all run on the index of this size, and reference_ms takes it as its
// default, so a tool and its reference query read the same file unless another count is passed.
constexpr std::int64_t big_hour = 10'000'000;

// Ends the process instead of skipping one benchmark, because the setup helpers have no State to
// report to. Being noreturn, it lets a caller use the checked value straight after the test.
[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "bench setup failed: {}\n", what);
  std::abort();
}

indexer::IndexContext index_context() {
  indexer::IndexContext context;
  context.open_files = indexer::duckdb::OpenFiles::create();
  context.clock = qel_platform::system_clock();
  context.random = qel_platform::system_random();
  context.sleep = indexer::thread_sleeper();
  return context;
}

// Built on the first call and kept for the whole run, so index building, the tools and the
// reference queries all share one set of open files, one clock and one random source.
const indexer::IndexContext& context() {
  static const auto built = index_context();
  return built;
}

// Creates the schema in a new index file and fills it through one appender. Any failure aborts the
// process, so returning means that every row was appended and the appender closed without an
// error.
void append_hour(const fs::path& path, std::uint64_t events) {
  auto connection = indexer::schema::ensure_schema(context(), path, {std::chrono::milliseconds{250}, 1});
  if (!connection) fail(connection.error().to_string());
  auto appender = indexer::duckdb::Appender::create(*connection, "techlog_events");
  if (!appender) fail(appender.error().message);
  testing::generate_operations({.events = events}, [&](const testing::WorkloadRow& row) {
    // Values go in by position, so their order has to follow the columns of techlog_events, with
    // the id columns taken from the same props text last. The && chain stops at the first append
    // that fails, and end_row is reached only when the whole row went in. The file name is the
    // same for each row, since one hour has one log name: 26051322 is 22:00 on 2026-05-13, the
    // start of the hour the queries ask for.
    const bool appended = appender->append(indexer::duckdb::Timestamp{row.datetime_us}) &&
                          appender->append(row.duration_us) && appender->append(row.event_name) &&
                          appender->append(row.level) && appender->append(row.process_dir) &&
                          appender->append(std::string_view("26051322.log")) &&
                          appender->append(std::string_view(row.props)) &&
                          appender->append(std::string_view("[]")) && testing::append_ids(*appender, row.props) &&
                          appender->end_row();
    if (!appended) fail("appending a generated row");
  });
  if (auto closed = appender->close(); !closed) fail(closed.error().message);
}

// The index of one generated hour, built on first use; a marker file tells
// a finished index from one a killed run left behind.
const fs::path& hour_index(std::int64_t events) {
  // References to the elements of a std::map stay valid when other keys are added, so the path
  // returned for one size survives the building of the next.
  static std::map<std::int64_t, fs::path> built;
  auto& path = built[events];
  // A path already filled means this process has checked or built the file. The library may enter
  // a benchmark function several times while it settles the iteration count, and those entries
  // stop here.
  if (!path.empty()) return path;
  const fs::path dir = fs::temp_directory_path() / "qel_techlog_query_bench";
  // Reuse is decided by this name and its marker alone. After a change to the schema or to the
  // generated rows, the name has to change too, or later runs go on reading the old file.
  path = dir / fmt::format("operations_{}_v2.duckdb", events);
  const auto done = fs::path(path.string() + ".complete");
  if (!fs::exists(done)) {
    fs::create_directories(dir);
    // Without a marker the file may be half written, so it is dropped and generated from the
    // start; removing a file that does not exist is no error.
    fs::remove(path);
    fmt::print(stderr, "generating {} ...\n", path.string());
    append_hour(path, static_cast<std::uint64_t>(events));
    // Creates the empty marker, and only after append_hour has returned. Made earlier, it would
    // pass off an interrupted index as a finished one.
    std::ofstream{done};
  }
  return path;
}

// Peak resident set of the process since the last reset, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number starts after the six characters of the label; strtol skips the blanks before it
    // and stops at the unit, so "VmHWM:   204800 kB" gives 204800.
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// On Linux, writing 5 here lowers the peak to the current resident size, so a read of the peak
// right afterwards serves as a baseline. The temporary stream closes at the end of the statement,
// which puts the write before the return.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The tool context refers to the configuration by pointer, so both are kept together and must live
// as long as the calls that use them.
struct Call {
  server::ServerConfig config;
  tool_table::ToolContext tool;
};

// Leaves tool.config unset: the caller points it at the config of its own Call once that object
// has its final place. A pointer set here could be left dangling by a copy or move.
Call call_on(const fs::path& index) {
  return {{.techlog_dir = "", .index_db_path = index.string(), .workload = main::Workload::Conversation}, {}};
}

const Value hour = {{"from", "2026-05-13T22:00:00"}, {"to", "2026-05-13T23:00:00"}};

// The reference: DuckDB itself answering the same rows, selected by the
// indexed columns, on a connection opened as the tools open theirs.
double reference_ms(std::string_view sql, std::int64_t events = big_hour) {
  auto connection = indexer::schema::open_db(context(), hour_index(events), true, "READ_ONLY");
  if (!connection) fail(connection.error().message);
  // The clock starts once the connection is open, so the reference counts the query alone, while
  // the tools are timed over their whole call.
  const auto started = std::chrono::steady_clock::now();
  if (auto result = connection->query(sql); !result) fail(result.error().message);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// DuckDB grouping the same events itself: the rows of the read kinds of the
// working processes in the hour and its 10-minute margin, by directory,
// connection and session as the operation grouping ties them.
constexpr std::string_view operation_rows_reference =
    "SELECT process_dir, json_extract_string(props, '$.\"t:clientID\"') AS client, json_extract_string(props, "
    "'$.\"SessionID\"') AS session, event_name, count(*), sum(duration_us), min(epoch_us(datetime)), "
    "max(epoch_us(datetime)) FROM techlog_events WHERE datetime >= TIMESTAMP '2026-05-13 21:50:00' AND datetime < "
    "TIMESTAMP '2026-05-13 23:00:00' AND event_name IN ('CALL', 'Context', 'SDBL', 'DBMSSQL', 'DBPOSTGRS', 'TLOCK') "
    "AND split_part(process_dir, '_', 1) = 'rphost' GROUP BY ALL";

void BM_AggregateByOperation(benchmark::State& state) {
  // The index is generated here if needed, before the loop, so building it never enters the
  // measured time.
  auto call = call_on(hour_index(state.range(0)));
  call.tool.config = &call.config;
  std::uint64_t rows = 0;
  std::uint64_t operations = 0;
  std::uint64_t answer_bytes = 0;
  long peak = 0;
  double tool_total = 0;
  double reference_total = 0;
  for (auto _ : state) {
    // Resetting and reading the peak touches /proc, which is kept out of the reported time.
    state.PauseTiming();
    reset_peak_rss();
    const auto base = peak_rss_kib();
    state.ResumeTiming();
    // A separate clock is kept because the ratio to the reference needs the tool's own total,
    // which the library's timer does not hand out inside the loop.
    const auto started = std::chrono::steady_clock::now();
    auto answer = tools::aggregate_by_operation::aggregate_by_operation(context(), nullptr, call.tool, hour);
    tool_total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!answer) {
      state.SkipWithError(answer.error().human_message.c_str());
      return;
    }
    state.PauseTiming();
    rows += answer->at("stats").at("events").get<std::uint64_t>();
    operations = answer->at("total_operations").get<std::uint64_t>();
    answer_bytes = qel_base::json::write_compact(*answer).size();
    // Keeps the largest growth over the baseline among the iterations: from 51200 KiB to 256000
    // KiB is 204800, reported as 200 MiB. It is read before the reference query, whose memory
    // would otherwise count.
    peak = std::max(peak, peak_rss_kib() - base);
    // Frees the answer while the timer is paused. Left to the end of the loop body, a large answer
    // would be destroyed after ResumeTiming and add to the reported time.
    answer = Value();
    reference_total += reference_ms(operation_rows_reference, state.range(0));
    state.ResumeTiming();
  }
  // The rows of all iterations are summed and divided by the elapsed time: two passes over 10^7
  // events in 4 s give 5,000,000 per second. The operations and answer size come from the last
  // iteration only.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["operations"] = static_cast<double>(operations);
  state.counters["answer_MiB"] = static_cast<double>(answer_bytes) / (1 << 20);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["reference_ms"] = reference_total / static_cast<double>(state.iterations());
  // Both totals cover the same iterations, so their quotient equals the ratio of the means; 300 ms
  // against 200 ms gives 1.5.
  state.counters["per_reference"] = reference_total > 0 ? tool_total / reference_total : 0;
}
BENCHMARK(BM_AggregateByOperation)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Two fixed iterations bound the run on the largest index; for the smaller sizes the library picks
// the count.
BENCHMARK(BM_AggregateByOperation)->Arg(big_hour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Times one tool on the largest index and runs the reference query after each call with the timer
// paused. The reference is only a view, which is enough for the callers' temporary fmt::format
// strings, as those live until this call returns. A refused call ends the benchmark before any
// counter is set.
template <class Tool>
void latency(benchmark::State& state, Tool tool, const Value& arguments, std::string_view reference) {
  auto call = call_on(hour_index(big_hour));
  call.tool.config = &call.config;
  double tool_total = 0;
  double reference_total = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = tool(context(), call.tool, arguments);
    tool_total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!answer) {
      state.SkipWithError(answer.error().human_message.c_str());
      return;
    }
    benchmark::DoNotOptimize(answer);
    state.PauseTiming();
    reference_total += reference_ms(reference);
    state.ResumeTiming();
  }
  state.counters["reference_ms"] = reference_total / static_cast<double>(state.iterations());
  state.counters["per_reference"] = reference_total > 0 ? tool_total / reference_total : 0;
}

// The same hour as the tool arguments, half open: 22:00:00 is in and 23:00:00 is out. A change to
// one has to be made in the other.
constexpr std::string_view hour_rows =
    "datetime >= TIMESTAMP '2026-05-13 22:00:00' AND datetime < TIMESTAMP '2026-05-13 23:00:00'";

void BM_SearchEventsHourTlock(benchmark::State& state) {
  // A copy, because the shared arguments are constant and serve other benchmarks without the event
  // filter.
  auto arguments = hour;
  arguments["event_type"] = "TLOCK";
  latency(state, tools::search_events::search_events, arguments,
          fmt::format("SELECT * FROM techlog_events WHERE {} AND event_name = 'TLOCK' ORDER BY datetime DESC LIMIT 100",
                      hour_rows));
}
BENCHMARK(BM_SearchEventsHourTlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchEventsSession(benchmark::State& state) {
  // The limit is stated on both sides; the two have to stay equal for the times to cover the same
  // number of rows.
  latency(state, tools::search_events::search_events, Value{{"session_id", "150"}, {"limit", 1000}},
          "SELECT * FROM techlog_events WHERE session_id = '150' ORDER BY datetime DESC LIMIT 1000");
}
BENCHMARK(BM_SearchEventsSession)->Unit(benchmark::kMillisecond)->UseRealTime();

// The newest 100 of one session, the tool's own limit.
void BM_SearchEventsSessionNewest100(benchmark::State& state) {
  latency(state, tools::search_events::search_events, Value{{"session_id", "150"}},
          "SELECT * FROM techlog_events WHERE session_id = '150' ORDER BY datetime DESC LIMIT 100");
}
BENCHMARK(BM_SearchEventsSessionNewest100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchEventsNewest(benchmark::State& state) {
  // An empty object rather than a null value: no filter at all, just the newest events.
  latency(state, tools::search_events::search_events, Value::object(),
          "SELECT * FROM techlog_events ORDER BY datetime DESC LIMIT 100");
}
BENCHMARK(BM_SearchEventsNewest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchEventsProcessDuration(benchmark::State& state) {
  // The reference takes the process name as a prefix of the directory, and 10000 microseconds is
  // 10 ms.
  latency(state, tools::search_events::search_events,
          Value{{"process_name", "rphost_1001"}, {"duration_us_min", 10000}},
          "SELECT * FROM techlog_events WHERE process_dir LIKE 'rphost_1001%' AND duration_us >= 10000 ORDER BY "
          "datetime DESC LIMIT 100");
}
BENCHMARK(BM_SearchEventsProcessDuration)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rare filter: fewer matches than the limit, so every match is returned.
void BM_SearchEventsRareDuration(benchmark::State& state) {
  latency(state, tools::search_events::search_events, Value{{"duration_us_min", 8'400'500}},
          "SELECT * FROM techlog_events WHERE duration_us >= 8400500 ORDER BY datetime DESC LIMIT 100");
}
BENCHMARK(BM_SearchEventsRareDuration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CorrelateSession(benchmark::State& state) {
  // Reads oldest first, unlike the searches above. The call names no limit, so the 500 appears
  // only in the SQL.
  latency(state, tools::correlate_by_id::correlate_by_id, Value{{"id_kind", "sessionid"}, {"id_value", "150"}},
          "SELECT * FROM techlog_events WHERE session_id = '150' ORDER BY datetime LIMIT 500");
}
BENCHMARK(BM_CorrelateSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CorrelateConnection(benchmark::State& state) {
  latency(state, tools::correlate_by_id::correlate_by_id, Value{{"id_kind", "connectid"}, {"id_value", "5150"}},
          "SELECT * FROM techlog_events WHERE connect_id = '5150' ORDER BY datetime LIMIT 500");
}
BENCHMARK(BM_CorrelateConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AggregateByEventHour(benchmark::State& state) {
  latency(state, tools::aggregate_by_event::aggregate_by_event, hour,
          fmt::format("SELECT event_name, count(*), sum(duration_us) FROM techlog_events WHERE {} GROUP BY event_name",
                      hour_rows));
}
BENCHMARK(BM_AggregateByEventHour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Indexes are built by the benchmarks that use them, so a run filtered to the smaller sizes never
// generates the 10^7 events.
BENCHMARK_MAIN();
