// Start-up of qel-desktop beside a stored mapping, and the mapping's read:
// - the program started on a client database of 100,000 pairs of logins
//   and hosts, to its bridge address (start-up) and to the answer of a
//   window command sent at once (the first command, answered from this
//   machine, and the first that waits for the read), next to the same with
//   an empty mapping in the same run;
// - those 100,000 pairs read into the mapping's mask as the program reads
//   them (its pairs of no value dropped, the text mask built and the logs'
//   registry following it), next to a plain SQLite read of the same rows,
//   with the heap the program keeps; and apart, the first such read of
//   pairs stored without the dictionaries' verdicts, which it keeps.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

#include <sqlite3.h>

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/crash_masking.hpp"
#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/memory.hpp"
#include "qel_platform/process.hpp"
#include "shell_link.hpp"
#include "support/bench_desktop.hpp"
#include "support/bench_mapping.hpp"
#include "support/bench_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = qel_platform::process;
namespace db = qel_exec_core::db;
namespace adapter_log_mask = qel_exec_core::anonymizer::adapter_log_mask;
namespace mapping_text_mask = qel_exec_core::anonymizer::mapping_text_mask;
using qel_bench::Clock;
using qel_bench::ms_since;
using qel_bench::run;

constexpr std::size_t kLargeMapping = 100'000;

// Half logins, half hosts' full names, as answers leave them: half the
// logins read from free text, which the dictionaries judge, the rest from
// structured fields.
void fill_mapping(sqlite3* connection, std::size_t rows) {
  qel_bench::fill_mapping(connection, rows,
                          "CASE i % 2 WHEN 0 THEN printf('user_%08x', i) ELSE printf('host_%08x', i) END, "
                          "CASE i % 2 WHEN 0 THEN printf('clerk%06d', i) "
                          "ELSE printf('srv-%06d.branch-%03d.example.ru', i, i % 700) END, "
                          "CASE i % 2 WHEN 0 THEN 'user' ELSE 'host' END, "
                          "CASE i % 4 WHEN 0 THEN 'regex' ELSE 'structural' END");
}

boost::asio::awaitable<bool> read_into_mask(db::SharedDbHandle& handle,
                                            qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache& cache);

// A data folder whose client database holds `rows` pairs, stored without
// the dictionaries' verdicts, as SQLite alone or an earlier version leaves
// them; `judge` reads it once as the program's start does, which keeps them.
struct Folder {
  explicit Folder(std::size_t rows)
      : path(fs::temp_directory_path() /
             fmt::format("qel-mapping-startup-bench-{}-{}", ::getpid(), std::random_device{}())) {
    fs::create_directories(data());
    auto handle = db::open_client_db(db::open_connection((data() / "qel.db").string()).value());
    if (!handle || !db::migrate(handle->connection.get())) throw std::runtime_error("qel.db");
    if (rows > 0) fill_mapping(handle->connection.get(), rows);
    shared.emplace(std::move(*handle));
  }
  ~Folder() {
    shared.reset();
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path data() const { return path / "local" / "com.qel.desktop"; }
  // The first read's milliseconds.
  double judge() {
    qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache cache;
    const auto start = Clock::now();
    if (!run(read_into_mask(*shared, cache))) throw std::runtime_error("mapping read");
    return ms_since(start);
  }
  fs::path path;
  std::optional<db::SharedDbHandle> shared;
};

struct Started {
  double startup_ms = 0;
  double first_command_ms = 0;
};

// Sent at once: the page's first ask, answered from this machine, and one
// that may send something on, which waits for what is left of the read.
constexpr std::string_view kAnsweredHere = "profile_get";
constexpr std::string_view kWaitsForTheRead = "qel_program_log_digest";

// The program started on the folder: to its bridge address, then to the
// answer of `command` sent as soon as the page could send one.
Started start_once(const Folder& folder, std::string_view command) {
  const auto start = Clock::now();
  auto program = process::Child::spawn(qel_bench::desktop_options(QEL_DESKTOP_BINARY, folder.path));
  if (!program) throw std::runtime_error("qel-desktop did not start");
  const auto at = qel_desktop::testing::bridge_address(*program);
  if (!at) throw std::runtime_error("no bridge address");
  Started started{.startup_ms = ms_since(start)};
  const auto sent = Clock::now();
  {
    qel_desktop::testing::ShellLink link(*at);
    const auto answer = link.invoke(std::string(command), nlohmann::json::object());
    benchmark::DoNotOptimize(answer);
  }
  started.first_command_ms = ms_since(sent);
  program->kill();
  program->wait();
  return started;
}

void BM_StartupBesideALargeMapping(benchmark::State& state) {
  Folder empty(0);
  Folder large(kLargeMapping);
  large.judge();
  Started sum_empty, sum_large;
  double empty_waiting_ms = 0, large_waiting_ms = 0;
  for (auto _ : state) {
    const Started e = start_once(empty, kAnsweredHere);
    const Started l = start_once(large, kAnsweredHere);
    empty_waiting_ms += start_once(empty, kWaitsForTheRead).first_command_ms;
    large_waiting_ms += start_once(large, kWaitsForTheRead).first_command_ms;
    sum_empty.startup_ms += e.startup_ms;
    sum_empty.first_command_ms += e.first_command_ms;
    sum_large.startup_ms += l.startup_ms;
    sum_large.first_command_ms += l.first_command_ms;
    state.SetIterationTime((l.startup_ms + l.first_command_ms) / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["startup_ms"] = sum_large.startup_ms / n;
  state.counters["first_command_ms"] = sum_large.first_command_ms / n;
  state.counters["first_waiting_command_ms"] = large_waiting_ms / n;
  state.counters["empty_startup_ms"] = sum_empty.startup_ms / n;
  state.counters["empty_first_command_ms"] = sum_empty.first_command_ms / n;
  state.counters["empty_first_waiting_command_ms"] = empty_waiting_ms / n;
  state.counters["startup_ratio_to_empty"] = sum_large.startup_ms / sum_empty.startup_ms;
}
BENCHMARK(BM_StartupBesideALargeMapping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The rows a plain read gives: every pair's pseudonym, value and kind.
std::size_t plain_read(sqlite3* connection) {
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(connection, "SELECT id, pseudonym, real_value, category FROM mapping_aliases ORDER BY id", -1,
                         &select, nullptr) != SQLITE_OK) {
    throw std::runtime_error("plain read");
  }
  std::vector<std::pair<std::string, std::string>> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                      reinterpret_cast<const char*>(sqlite3_column_text(select, 2)));
  }
  sqlite3_finalize(select);
  return rows.size();
}

boost::asio::awaitable<std::size_t> locked_plain_read(db::SharedDbHandle& handle) {
  auto guard = co_await handle.lock();
  co_return plain_read(guard.connection());
}

// The read as the program makes it at start: whether a mask was kept.
boost::asio::awaitable<bool> read_into_mask(db::SharedDbHandle& handle,
                                            qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache& cache) {
  co_await qel_exec_core::anonymizer::crash_masking::read_stored_mapping(handle, cache);
  co_return cache.kept() != nullptr;
}

// The logs' registry given an empty mask of the read's generation, which the
// next read replaces: the program's start finds none there to let go of.
void let_go_of_the_logs_mask(const mapping_text_mask::MappingTextMask& read) {
  adapter_log_mask::registry().follow_mapping(std::make_shared<const mapping_text_mask::MappingTextMask>(
      std::make_shared<const mapping_text_mask::Layer>(), std::make_shared<const mapping_text_mask::Layer>(),
      read.generation()));
}

void BM_ReadMappingIntoMask(benchmark::State& state) {
  Folder large(kLargeMapping);
  const double first_read_ms = large.judge();
  double read_ms = 0, plain_ms = 0;
  for (auto _ : state) {
    // The plain read first: the mask's read finds the store's pages as the
    // program does, whose opening has read every pair once.
    const auto plain_start = Clock::now();
    if (run(locked_plain_read(*large.shared)) != kLargeMapping) throw std::runtime_error("rows");
    plain_ms += ms_since(plain_start);
    qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache cache;
    const auto start = Clock::now();
    if (!run(read_into_mask(*large.shared, cache))) throw std::runtime_error("mapping read");
    const double read = ms_since(start);
    state.SetIterationTime(read / 1000.0);
    read_ms += read;
    let_go_of_the_logs_mask(*cache.kept());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_into_mask_ms"] = read_ms / n;
  state.counters["plain_sqlite_read_ms"] = plain_ms / n;
  state.counters["ratio_to_plain_read"] = read_ms / plain_ms;
  state.counters["first_read_unjudged_ms"] = first_read_ms;
}
BENCHMARK(BM_ReadMappingIntoMask)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// The heap as the program keeps it (one for all threads, large blocks given
// back when freed), set before any thread starts.
int main(int argc, char** argv) {
  qel_platform::share_one_heap();
  qel_platform::return_large_blocks_when_freed();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
