// The technological-log index on a large generated tree, in one run and
// side by side: the record stream and parser on one core, a whole index
// round into DuckDB (run in a child process, which also gives the round's
// peak memory), and as reference points `wc -l` and DuckDB's own read_csv
// loading the same files as lines into a table. The round's figures are its
// speed against read_csv with two threads, as many as the round's writer
// gives DuckDB, and its peak memory against the writer's 512 MB.
//
// The tree is the one techlog_parser_bench generates, cached in the temp
// folder so reruns reuse it; its size is the first argument or
// QEL_TECHLOG_BENCH_BYTES (default 512 MiB, which runs in well under a
// minute).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "format/record_stream.hpp"
#include "format/scan.hpp"
#include "indexer/duckdb/connection.hpp"
#include "long_op/manager.hpp"
#include "qel_platform/process.hpp"
#include "round/round.hpp"
#include "support/techlog_generator.hpp"
#include "tools/index_techlog.hpp"

namespace {

namespace fs = std::filesystem;
namespace stream = qel_techlog_server::format::stream;
using qel_platform::process::Child;
using qel_platform::process::SpawnOptions;
using qel_platform::process::Stdio;

constexpr std::string_view child_mode = "--index-round";
constexpr double mib = 1024.0 * 1024.0;

[[noreturn]] void fail(std::string_view what) {
  fmt::print(stderr, "techlog_index_bench: {}\n", what);
  std::exit(1);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t tree_size(int argc, char** argv) {
  if (argc > 1) return std::strtoull(argv[1], nullptr, 10);
  const char* value = std::getenv("QEL_TECHLOG_BENCH_BYTES");
  return value ? std::strtoull(value, nullptr, 10) : std::uint64_t{512} << 20;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// Peak resident memory of this process in KiB.
std::uint64_t peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Four process directories of eight hours each, as the parser benchmark
// makes them, so both share one cached tree.
stream::TechlogScan cached_tree(std::uint64_t bytes) {
  const fs::path root = fs::temp_directory_path() / fmt::format("qel_techlog_bench_{}", bytes);
  const fs::path done = root / "complete";
  if (!fs::exists(done)) {
    const auto start = std::chrono::steady_clock::now();
    fs::remove_all(root);
    qel_techlog_server::testing::TechlogTreeOptions options;
    options.process_dirs = {"rphost_1234", "rphost_2345", "1cv8_5678", "rmngr_4321"};
    options.hours = 8;
    options.bytes_per_file = bytes / 32;
    qel_techlog_server::testing::generate_techlog_tree(root, options);
    fs::create_directories(done);
    fmt::print("tree generated in {:.1f} s\n", seconds_since(start));
  }
  auto scan = stream::scan_techlog_dir(root);
  if (!scan) fail(scan.error().to_string());
  return *scan;
}

std::uint64_t total_bytes(const std::vector<fs::path>& files) {
  std::uint64_t bytes = 0;
  for (const auto& file : files) bytes += fs::file_size(file);
  return bytes;
}

struct Row {
  std::string measure;
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t rows = 0;
  std::string notes;
  std::uint64_t peak_kib = 0;
};

Row parse_files(const std::vector<fs::path>& files) {
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& file : files) {
    auto hour = qel_techlog_server::format::timestamp::parse_file_hour(file.filename().string());
    if (!hour) fail("no hour in " + file.string());
    auto opened = stream::RecordStream::open(file, 0, *hour, true, [&](std::size_t n) { bytes += n; });
    if (!opened) fail(opened.error().text);
    while (true) {
      auto next = opened->next_record();
      if (!next) fail(next.error().to_string());
      if (!*next) break;
      ++records;
    }
  }
  return {"record stream + parser, 1 core", seconds_since(start), bytes, records, "records"};
}

Child spawn(const fs::path& program, std::vector<std::string> args) {
  auto child = Child::spawn(SpawnOptions{.program = program,
                                         .args = std::move(args),
                                         .stdin_mode = Stdio::Null,
                                         .stdout_mode = Stdio::Pipe,
                                         .stderr_mode = Stdio::Inherit});
  if (!child) fail(fmt::format("{} not started: {}", program.string(), child.error().message()));
  return std::move(*child);
}

std::string run_to_end(Child& child, std::string_view what) {
  auto output = child.read_all_output();
  auto status = child.wait();
  if (!output || !status || !status->success()) fail(std::string(what) + " failed");
  return output->out;
}

Row count_lines(const std::vector<fs::path>& files, std::uint64_t bytes, std::string_view label) {
  std::vector<std::string> args{"-l"};
  for (const auto& file : files) args.push_back(file.string());
  const auto start = std::chrono::steady_clock::now();
  auto child = spawn("/usr/bin/wc", std::move(args));
  const auto out = run_to_end(child, "wc -l");
  const auto seconds = seconds_since(start);
  // The last line is the total of all files.
  const auto total = out.rfind('\n', out.size() - 2);
  return {std::string(label), seconds, bytes, std::strtoull(out.c_str() + (total + 1), nullptr, 10), "lines"};
}

// The round itself runs in a child, so that its peak memory is its own.
Row index_round(const fs::path& root, const fs::path& index) {
  auto self = qel_platform::process::current_executable();
  if (!self) fail("own program not found");
  auto child = spawn(*self, {std::string(child_mode), root.string(), index.string()});
  std::istringstream report(run_to_end(child, "index round"));
  double seconds = 0;
  std::uint64_t events = 0, read_bytes = 0, peak_kib = 0, file_bytes = 0;
  report >> seconds >> events >> read_bytes >> peak_kib >> file_bytes;
  if (!report) fail("index round gave no report");
  return {"index round into DuckDB (run_round)", seconds, read_bytes, events,
          fmt::format("events; peak RSS (VmHWM) {:.0f} MiB; index file {:.0f} MiB", peak_kib / 1024.0,
                      file_bytes / mib),
          peak_kib};
}

int index_round_child(const fs::path& root, const fs::path& index) {
  using namespace qel_techlog_server;
  auto scan = stream::scan_techlog_dir(root);
  if (!scan) fail(scan.error().to_string());
  const auto deps = tools::index_techlog::system_deps();
  round::RoundInput input{.index_path = index, .files = scan->files, .scan = *scan, .args = {}};
  stream::sort_files_oldest_first(input.files);
  long_op::manager::JobRecord record;
  record.progress.total_files = input.files.size();
  long_op::manager::JobHandle job(record, deps.index.clock);
  long_op::manager::CancelToken token;

  const auto start = std::chrono::steady_clock::now();
  auto finished = round::run_round(job, token, input, deps);
  const auto seconds = seconds_since(start);
  if (!finished) fail(finished.error().human_message);
  const auto done = job.copy();
  fmt::print("{} {} {} {} {}\n", seconds, done.progress.total_events, done.stats.read_bytes, peak_rss_kib(),
             done.stats.file_bytes.value_or(0));
  return 0;
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Every line of every file as one VARCHAR row: no quoting, and a
// delimiter that never occurs.
Row read_csv_lines(const std::vector<fs::path>& files, std::uint64_t bytes, const fs::path& database,
                   unsigned threads) {
  namespace duckdb = qel_techlog_server::indexer::duckdb;
  auto open_files = duckdb::OpenFiles::create();
  auto connection = duckdb::Connection::open(*open_files, database, duckdb::OpenConfig{"2GB", threads, {}, {}});
  if (!connection) fail(connection.error().message);
  std::string list;
  for (const auto& file : files) list += (list.empty() ? "" : ", ") + quoted(file);
  const auto sql = fmt::format(
      "CREATE TABLE lines AS SELECT * FROM read_csv([{}], columns = {{'line': 'VARCHAR'}}, delim = '\x01', "
      "quote = '', escape = '', header = false, auto_detect = false, strict_mode = false)",
      list);
  const auto start = std::chrono::steady_clock::now();
  if (auto loaded = connection->query(sql); !loaded) fail(loaded.error().message);
  const auto seconds = seconds_since(start);
  auto counted = connection->query("SELECT COUNT(*) FROM lines");
  if (!counted) fail(counted.error().message);
  return {fmt::format("DuckDB read_csv as lines, {} thread{}", threads, threads == 1 ? "" : "s"), seconds, bytes,
          counted->uint64(0, 0).value_or(0), "lines"};
}

void print_table(const std::vector<Row>& rows) {
  fmt::print("\n{:<40} {:>9} {:>9} {:>12} {:>12}  {}\n", "measure", "seconds", "MiB/s", "rows/s", "rows", "notes");
  for (const auto& row : rows) {
    fmt::print("{:<40} {:>9.2f} {:>9.1f} {:>12.0f} {:>12}  {}\n", row.measure, row.seconds,
               static_cast<double>(row.bytes) / mib / row.seconds, static_cast<double>(row.rows) / row.seconds,
               row.rows, row.notes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == child_mode) return index_round_child(argv[2], argv[3]);

  fmt::print("load average before: {}; {} cores\n", load_average(), std::thread::hardware_concurrency());
  const auto scan = cached_tree(tree_size(argc, argv));
  const auto bytes = total_bytes(scan.files);
  fmt::print("tree {}: {} files, {:.1f} MiB\n", scan.root.string(), scan.files.size(), bytes / mib);

  const fs::path work = fs::temp_directory_path() /
                        fmt::format("qel_techlog_index_bench_{}", qel_platform::process::current_process_id());
  fs::remove_all(work);
  fs::create_directories(work);

  count_lines(scan.files, bytes, "warm-up");  // brings the tree into the page cache
  std::vector<Row> rows;
  rows.push_back(parse_files(scan.files));
  rows.push_back(index_round(scan.root, work / "techlog.duckdb"));
  rows.push_back(count_lines(scan.files, bytes, "wc -l"));
  rows.push_back(read_csv_lines(scan.files, bytes, work / "lines_1.duckdb", 1));
  // The reference of the round, whose writer runs DuckDB with two threads.
  rows.push_back(read_csv_lines(scan.files, bytes, work / "lines_2.duckdb", 2));
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  rows.push_back(read_csv_lines(scan.files, bytes, work / "lines_all.duckdb", cores));
  print_table(rows);
  fmt::print("\nindex round speed / read_csv with 2 threads: {:.3f}\n", rows[4].seconds / rows[1].seconds);
  // The writer's memory setting is DuckDB's "512MB", in decimal units.
  fmt::print("index round peak RSS / the writer's 512 MB: {:.3f}\n", rows[1].peak_kib * 1024.0 / 512e6);
  fmt::print("\nload average after: {}\n", load_average());
  fs::remove_all(work);
  return 0;
}
