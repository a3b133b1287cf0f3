// One OS-log history round over 1 M journal entries in a journal of the
// program's own (PostgreSQL's lines: DETAIL lines of unique-key violations,
// each with a key of its own, between errors each of a label of its own),
// next to `journalctl -o export` reading the same entries in the same run
// (ratio: round / journalctl). The round also reports the moments it wrote,
// the program's own memory at its highest (anonymous resident memory, taken
// after every read of the journal; the program holds little else) and how
// much metrics.sqlite grew. Then, after a million informational lines more
// and a round that reads them, rounds with nothing new; and rounds over
// PostgreSQL statements of 8 KiB and of 48 KiB (journald's longest line),
// and over the first lines of 300,000 and of 1,000,000 processes before their
// others, with the program's own memory at its highest; and thirty rounds of
// 11,000 new processes' one-line messages, with the handover row and the
// round's own memory in the third round and the last. Needs root: the
// program runs itself again in a mount namespace of its own, where it starts
// its own journald.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "own_journald.hpp"
#include "own_memory.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"
#include "qel_platform/clock.hpp"
#include "qel_win_eventlog/windows.hpp"

namespace {

namespace fs = std::filesystem;
namespace oslog = qel_exec_history::oslog;
namespace own = qel_exec_history::oslog::own_journal;
using SteadyClock = std::chrono::steady_clock;
using own::anonymous_bytes;
using own::SampledReader;

constexpr const char* kInside = "QEL_BENCH_OWN_JOURNAL";
constexpr std::size_t kEntries = 1'000'000;

std::int64_t store_bytes(const fs::path& store) {
  std::int64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto size = fs::file_size(store.string() + suffix, ec);
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

oslog::OslogTask task_at(const fs::path& store, const SampledReader& sampled) {
  oslog::OslogTask task;
  task.store_path = store;
  task.version = "0.0.1";
  task.config.is_service = true;
  task.clock = qel_platform::system_clock();
  task.pause = [](std::chrono::nanoseconds) {};
  task.dictionary = oslog::parse_dictionary(oslog::builtin_dictionary()).value();
  task.sources = oslog::journal_sources(sampled.reader());
  task.store.emplace(qel_metrics_store::MetricsStore::open(store, {}, task.clock).value());
  return task;
}

fs::path fresh_store() {
  static int n = 0;
  const fs::path dir = fs::temp_directory_path() / fmt::format("qel-oslog-bench-{}-{}", ::getpid(), ++n);
  fs::create_directories(dir);
  return dir / "metrics.sqlite";
}

double journalctl_seconds() {
  const auto start = SteadyClock::now();
  if (std::system("journalctl -o export --no-pager -q > /dev/null") != 0) return 0;
  return seconds_since(start);
}

void BM_RoundOverAMillionEntries(benchmark::State& state) {
  for (auto _ : state) {
    const double reference = journalctl_seconds();
    const fs::path store = fresh_store();
    SampledReader sampled;
    auto task = task_at(store, sampled);
    const std::int64_t bytes_before = store_bytes(store);
    const auto start = SteadyClock::now();
    const auto counters = oslog::cron::round(task);
    const double round = seconds_since(start);
    *sampled.peak = std::max(*sampled.peak, anonymous_bytes());
    state.SetIterationTime(round);
    state.counters["read"] = static_cast<double>(counters.read);
    state.counters["written"] = static_cast<double>(counters.written);
    state.counters["journalctl_s"] = reference;
    state.counters["round_over_journalctl"] = reference > 0 ? round / reference : 0;
    state.counters["own_memory_mb"] = static_cast<double>(*sampled.peak) / (1 << 20);
    state.counters["store_growth_mb"] = static_cast<double>(store_bytes(store) - bytes_before) / (1 << 20);
    fs::remove_all(store.parent_path());
  }
}
BENCHMARK(BM_RoundOverAMillionEntries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Informational lines of both channels, a microsecond apart from `from` on.
own::Exported information_line(std::size_t i, std::int64_t from) {
  const bool system = i % 2 == 0;
  return {from + static_cast<std::int64_t>(i),
          {{"_UID", system ? "0" : "105"},
           {"SYSLOG_IDENTIFIER", system ? "cron" : "postgres"},
           {"PRIORITY", "6"},
           {"MESSAGE", fmt::format("[{}] session opened", 4000 + i % 300)}}};
}

// After a million informational lines more, read by a round of their own.
void BM_QuietRound(benchmark::State& state, own::OwnJournald& journal) {
  const std::int64_t from = own::now_usec() - 30 * own::kSecond;
  if (!journal.write_generated(kEntries, [&](std::size_t i) { return information_line(i, from); }, "information")) {
    state.SkipWithError("systemd-journal-remote failed");
    return;
  }
  const fs::path store = fresh_store();
  SampledReader sampled;
  auto task = task_at(store, sampled);
  oslog::cron::round(task);
  for (auto _ : state) {
    const auto counters = oslog::cron::round(task);
    state.counters["read"] = static_cast<double>(counters.read);
  }
  fs::remove_all(store.parent_path());
}

// PostgreSQL's lines 5 ms apart over the last hours: DETAIL lines of a 1C
// base's unique-key violations, each with a key of its own, between errors
// each of a label of its own.
own::Exported postgres_line(std::size_t i, std::int64_t from) {
  std::string message;
  if (i % 2 == 0) {
    const std::uint64_t key = 0x9e3779b97f4a7c15ULL * (i + 1);
    message = fmt::format("[{}] DETAIL:  Key (_idrref)=(\\x{:016x}{:016x}) already exists.", 4000 + i % 300, key, i);
  } else {
    std::string name;
    for (std::size_t n = i; name.size() < 5 || n > 0; n /= 26) name += static_cast<char>('a' + n % 26);
    message = fmt::format("[{}] ERROR:  relation \"{}\" does not exist", 4000 + i % 300, name);
  }
  return {from + static_cast<std::int64_t>(i) * 5'000,
          {{"_UID", "105"}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "3"}, {"MESSAGE", std::move(message)}}};
}

// A letter name of `n`: kinds that differ from the first characters on.
std::string letters(std::size_t n) {
  std::string name;
  for (; name.size() < 5 || n > 0; n /= 26) name += static_cast<char>('a' + n % 26);
  return name;
}

// PostgreSQL's statements of a table after another, `repeats` of each table
// in a row, `line_bytes` long each, with the values of each call.
own::Exported statement_line(std::size_t i, std::size_t repeats, std::size_t line_bytes, std::int64_t from) {
  std::string message = fmt::format("[{}] STATEMENT:  SELECT * FROM t_{} WHERE _idrref = '\\x{:016x}' AND _fld IN (", 4000 + i % 300,
                                    letters(i / repeats), i);
  while (message.size() < line_bytes) message += fmt::format("'{}', ", message.size());
  message.resize(line_bytes - 1);
  message += ")";
  return {from + static_cast<std::int64_t>(i) * 1'000,
          {{"_UID", "105"}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "3"}, {"MESSAGE", std::move(message)}}};
}

// A round over long lines written after every entry before them: the
// program's own memory at its highest, next to the memory it had before
// the round (ratio: highest / before).
void BM_RoundOverLongLines(benchmark::State& state, own::OwnJournald& journal, std::size_t count, std::size_t repeats,
                           std::size_t line_bytes) {
  const fs::path store = fresh_store();
  SampledReader sampled;
  auto task = task_at(store, sampled);
  const std::string last = own::OwnJournald::last_cursor();
  for (const char* key : {"oslog.bookmark.System", "oslog.bookmark.Application"}) (void)task.store->meta_set(key, last);
  // Stamped after every entry before them, so that the bookmark on the
  // last of those, of another boot, comes before them all.
  const std::int64_t from = own::now_usec() - static_cast<std::int64_t>(count) * 1'000;
  if (!journal.write_generated(count, [&](std::size_t i) { return statement_line(i, repeats, line_bytes, from); },
                               fmt::format("long-{}", line_bytes))) {
    state.SkipWithError("systemd-journal-remote failed");
    return;
  }
  for (auto _ : state) {
    const std::int64_t before = anonymous_bytes();
    *sampled.peak = before;
    const auto counters = oslog::cron::round(task);
    *sampled.peak = std::max(*sampled.peak, anonymous_bytes());
    state.counters["read"] = static_cast<double>(counters.read);
    state.counters["written"] = static_cast<double>(counters.written);
    state.counters["own_memory_mb"] = static_cast<double>(*sampled.peak) / (1 << 20);
    state.counters["memory_over_before"] = before > 0 ? static_cast<double>(*sampled.peak) / static_cast<double>(before) : 0;
  }
  fs::remove_all(store.parent_path());
}

// The first line of a unique-key violation of each of `processes` server
// processes, then each one's DETAIL line, 1 µs apart: every message is
// closed before its second line comes.
own::Exported head_or_tail_line(std::size_t i, std::size_t processes, std::int64_t from) {
  const std::size_t process = i % processes;
  const std::string prefix = fmt::format("[1-{}] 2026-12-30 12:00:00.123 UTC [{}] ", i < processes ? 1 : 2, 100'000 + process);
  std::string message = prefix + (i < processes ? "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\""
                                                : fmt::format("DETAIL:  Key (_idrref)=(\\x{:08x}) already exists.", process));
  return {from + static_cast<std::int64_t>(i),
          {{"_UID", "105"}, {"_PID", std::to_string(100'000 + process)}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "4"},
           {"MESSAGE", std::move(message)}}};
}

// A round over the first lines of many processes before their others: the
// program's own memory at its highest, next to the memory it had before.
void BM_RoundOverHeadsBeforeTheirTails(benchmark::State& state, own::OwnJournald& journal, std::size_t processes) {
  const fs::path store = fresh_store();
  SampledReader sampled;
  auto task = task_at(store, sampled);
  const std::string last = own::OwnJournald::last_cursor();
  for (const char* key : {"oslog.bookmark.System", "oslog.bookmark.Application"}) (void)task.store->meta_set(key, last);
  // Stamped after every entry before them, as the long lines are.
  const std::int64_t from = own::now_usec() - static_cast<std::int64_t>(2 * processes);
  if (!journal.write_generated(2 * processes, [&](std::size_t i) { return head_or_tail_line(i, processes, from); },
                               fmt::format("heads-{}", processes))) {
    state.SkipWithError("systemd-journal-remote failed");
    return;
  }
  for (auto _ : state) {
    const std::int64_t before = anonymous_bytes();
    *sampled.peak = before;
    const auto counters = oslog::cron::round(task);
    *sampled.peak = std::max(*sampled.peak, anonymous_bytes());
    state.counters["read"] = static_cast<double>(counters.read);
    state.counters["written"] = static_cast<double>(counters.written);
    state.counters["own_memory_mb"] = static_cast<double>(*sampled.peak) / (1 << 20);
    state.counters["memory_over_before"] = before > 0 ? static_cast<double>(*sampled.peak) / static_cast<double>(before) : 0;
  }
  fs::remove_all(store.parent_path());
}

// 11,000 processes' first and only lines, from `pid` on, 1 µs apart.
own::Exported only_line(std::size_t i, int pid, std::int64_t from) {
  const std::string process = std::to_string(pid + static_cast<int>(i));
  return {from + static_cast<std::int64_t>(i),
          {{"_UID", "105"}, {"_PID", process}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "4"},
           {"MESSAGE", fmt::format("[1-1] 2026-12-30 12:00:00.123 UTC [{}] ERROR:  duplicate key value violates unique "
                                   "constraint \"_reference12_byidrref\"",
                                   process)}}};
}

// Thirty rounds of 11,000 new processes' one-line messages, none of which
// writes again: the mean round, and the handover row and the round's own
// memory (highest anonymous memory) in the third round and the last
// (ratio: last / third).
void BM_ThirtyRoundsOfNewProcesses(benchmark::State& state, own::OwnJournald& journal) {
  constexpr int kRounds = 30;
  constexpr std::size_t kProcesses = 11'000;
  const fs::path store = fresh_store();
  SampledReader sampled;
  auto task = task_at(store, sampled);
  const std::string last = own::OwnJournald::last_cursor();
  for (const char* key : {"oslog.bookmark.System", "oslog.bookmark.Application"}) (void)task.store->meta_set(key, last);
  const std::int64_t from = own::now_usec() - kRounds * static_cast<std::int64_t>(kProcesses) - 60 * own::kSecond;
  for (auto _ : state) {
    double seconds = 0;
    std::vector<double> bytes;
    std::vector<double> memory;
    for (int r = 0; r < kRounds; ++r) {
      const int pid = 200'000 + r * static_cast<int>(kProcesses);
      const std::int64_t at = from + r * static_cast<std::int64_t>(kProcesses);
      if (!journal.write_generated(kProcesses, [&](std::size_t i) { return only_line(i, pid, at); }, fmt::format("new-{}", r))) {
        state.SkipWithError("systemd-journal-remote failed");
        return;
      }
      *sampled.peak = anonymous_bytes();
      const auto start = SteadyClock::now();
      oslog::cron::round(task);
      seconds += seconds_since(start);
      memory.push_back(static_cast<double>(std::max(*sampled.peak, anonymous_bytes())) / (1 << 20));
      bytes.push_back(static_cast<double>(task.store->meta_get("oslog.continues.Application").value().value_or("").size()));
    }
    state.SetIterationTime(seconds / kRounds);
    state.counters["handover_kb_round3"] = bytes[2] / 1024;
    state.counters["handover_kb_last"] = bytes.back() / 1024;
    state.counters["own_memory_mb_round3"] = memory[2];
    state.counters["own_memory_mb_last"] = memory.back();
    state.counters["memory_last_over_round3"] = memory.back() / memory[2];
  }
  fs::remove_all(store.parent_path());
}

int run_inside(int argc, char** argv) {
  own::OwnJournald journal;
  if (!journal.ok()) {
    fmt::print(stderr, "oslog_history_bench: the journal of its own was not set up\n");
    return 1;
  }
  const std::int64_t from = own::now_usec() - static_cast<std::int64_t>(kEntries) * 5'000 - 60 * own::kSecond;
  if (!journal.write_generated(kEntries, [&](std::size_t i) { return postgres_line(i, from); }, "details")) {
    fmt::print(stderr, "oslog_history_bench: systemd-journal-remote failed\n");
    return 1;
  }
  benchmark::RegisterBenchmark("BM_QuietRoundAfterAMillionInformationLines",
                               [&journal](benchmark::State& state) { BM_QuietRound(state, journal); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_RoundOver12000StatementsOf8KiB",
                               [&journal](benchmark::State& state) { BM_RoundOverLongLines(state, journal, 12'000, 10, 8 << 10); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_RoundOver1000StatementsOf48KiB",
                               [&journal](benchmark::State& state) { BM_RoundOverLongLines(state, journal, 1'000, 10, 48 << 10); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_RoundOver300000ProcessesHeadsBeforeTheirTails",
                               [&journal](benchmark::State& state) { BM_RoundOverHeadsBeforeTheirTails(state, journal, 300'000); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_RoundOver1000000ProcessesHeadsBeforeTheirTails",
                               [&journal](benchmark::State& state) { BM_RoundOverHeadsBeforeTheirTails(state, journal, 1'000'000); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_ThirtyRoundsOf11000NewProcesses",
                               [&journal](benchmark::State& state) { BM_ThirtyRoundsOfNewProcesses(state, journal); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kInside) != nullptr) return run_inside(argc, argv);
  if (const auto why = own::missing_means()) {
    fmt::print("oslog_history_bench: skipped: {}\n", *why);
    return 0;
  }
  std::string command = fmt::format("{}=1 unshare --mount --propagation private /proc/{}/exe", kInside, ::getpid());
  for (int i = 1; i < argc; ++i) command += fmt::format(" '{}'", argv[i]);
  const int code = std::system(command.c_str());
  return WIFEXITED(code) ? WEXITSTATUS(code) : 1;
}
