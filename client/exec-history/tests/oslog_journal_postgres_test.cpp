// PostgreSQL's lines over a real journal of the test's own (see
// oslog_own_journal.hpp), as its syslog road files them: each line of a
// message an entry of its own with the message's number, at the priority
// its severity maps to (LOG 6, WARNING 5, ERROR 4, FATAL 3, PANIC 2).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "oslog_own_journal.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

struct PgLine {
  int pid;
  const char* priority;
  std::string message;
};

struct PostgresCase {
  const char* name;
  std::vector<PgLine> lines;
  std::vector<WantedMoment> moments;
};

// The lines of one message: "[<number>-<part>] <text>".
std::vector<PgLine> pg_message(int pid, int number, const char* priority, const std::vector<std::string>& texts) {
  std::vector<PgLine> out;
  for (std::size_t part = 0; part < texts.size(); ++part) {
    out.push_back({pid, priority, fmt::format("[{}-{}] {}", number, part + 1, texts[part])});
  }
  return out;
}

std::vector<PgLine> pg_joined(std::vector<std::vector<PgLine>> parts) {
  std::vector<PgLine> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<PgLine> pg_repeated(int count, const std::function<std::vector<PgLine>(int)>& make) {
  std::vector<std::vector<PgLine>> parts;
  for (int i = 0; i < count; ++i) parts.push_back(make(i));
  return pg_joined(std::move(parts));
}

std::vector<PgLine> pg_deadlock(int pid, int number, const std::string& prefix) {
  return pg_message(pid, number, "4",
                 {prefix + "ERROR:  deadlock detected",
                  prefix + "DETAIL:  Process 4242 waits for ShareLock on transaction 7001; blocked by process 4243.",
                  "\tProcess 4243 waits for ShareLock on transaction 7000; blocked by process 4242.",
                  prefix + "HINT:  See server log for query details.",
                  prefix + "CONTEXT:  while updating tuple (0,1) in relation \"_reference12\"",
                  prefix + "STATEMENT:  UPDATE _reference12 SET _description = 'x' WHERE _idrref = '\\x0a5a'"});
}

// The entries of PostgreSQL's lines as its syslog road writes them, a
// millisecond apart from `t`.
std::vector<Exported> pg_entries(const std::vector<PgLine>& lines, std::int64_t t) {
  std::vector<Exported> entries;
  for (const auto& line : lines) {
    entries.push_back({t + static_cast<std::int64_t>(entries.size()) * 1000,
                       {{"_UID", "105"}, {"_PID", std::to_string(line.pid)}, {"SYSLOG_IDENTIFIER", "postgres"},
                        {"PRIORITY", line.priority}, {"MESSAGE", line.message}}});
  }
  return entries;
}

constexpr const char* kPgDeadlock = "postgres: Взаимоблокировка в PostgreSQL";

class OwnJournalPostgres : public OwnJournal, public ::testing::WithParamInterface<PostgresCase> {};

TEST_P(OwnJournalPostgres, LinesAreReadByTheirOwnLevelsAndMessages) {
  QEL_IN_OWN_JOURNAL(journal);
  journal.write_exported(pg_entries(GetParam().lines, now_usec() - 300 * kSecond), "postgres");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  expect_moments(moments(), GetParam().moments);
}

// Pages of four entries end on the deadlock's first line and inside it: its
// other lines, on the next pages, still go on it.
TEST_F(OwnJournal, AMessageThatPageBoundariesSplitIsOneMoment) {
  QEL_IN_OWN_JOURNAL(journal);
  std::vector<PgLine> lines = pg_repeated(3, [](int i) { return pg_message(100, i + 1, "6", {"LOG:  checkpoint starting: time"}); });
  const auto deadlock = pg_deadlock(4242, 7, "");
  lines.insert(lines.end(), deadlock.begin(), deadlock.end());
  journal.write_exported(pg_entries(lines, now_usec() - 3600 * kSecond), "postgres");
  const ChannelReader reader = [](std::string_view channel, std::string_view query,
                                  const qel_win_eventlog::windows::ReadLimits& limits, std::optional<std::string_view> after) {
    return qel_win_eventlog::windows::read_events_to_position(channel, query, limits, after);
  };
  task_.sources.push_back(std::make_unique<WindowsSource>("Application", 4, reader, EventForm::Journal));
  const auto counters = cron::round(task_);
  EXPECT_EQ(counters.failed_sources, 0u);
  EXPECT_EQ(counters.read, lines.size());
  expect_moments(moments(), {{"error", kPgDeadlock, "\nHINT:  See server log for query details.\nCONTEXT:  while updating tuple"}});
}

const std::string kPgPrefix = "2026-12-30 12:00:00.123 UTC [4242] ";

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnJournalPostgres,
    ::testing::Values(
        PostgresCase{"CheckpointsTooFrequentAtInformation",
                     pg_repeated(15,
                              [](int i) {
                                return pg_message(100, i + 1, "6",
                                               {fmt::format("LOG:  checkpoints are occurring too frequently ({} seconds apart)", 8 + i),
                                                "HINT:  Consider increasing the configuration parameter \"max_wal_size\"."});
                              }),
                     {{"warning", "postgres: Слишком частые контрольные точки — повторилось 15 раз", "max_wal_size"}}},
        PostgresCase{"NotProperlyShutDownAtInformation",
                     pg_message(100, 1, "6", {"LOG:  database system was not properly shut down; automatic recovery in progress"}),
                     {{"error", "postgres: PostgreSQL был остановлен аварийно", "automatic recovery"}}},
        PostgresCase{"ADeadlockIsOneErrorMoment",
                     pg_deadlock(4242, 7, ""),
                     {{"error", kPgDeadlock, "\nHINT:  See server log for query details.\nCONTEXT:  while updating tuple"}}},
        PostgresCase{"DeadlocksOfTwoProcessesInterleavedWithTheLinePrefix",
                     [] {
                       auto a = pg_deadlock(4242, 7, kPgPrefix);
                       auto b = pg_deadlock(4243, 7, kPgPrefix);
                       std::vector<PgLine> out;
                       for (std::size_t i = 0; i < a.size(); ++i) out.insert(out.end(), {a[i], b[i]});
                       return out;
                     }(),
                     {{"error", kPgDeadlock, "blocked by process 4242.\n"}, {"error", kPgDeadlock, "blocked by process 4242.\n"}}},
        PostgresCase{"WithoutMessageNumbersTheLinesAfterTheErrorGoOnIt",
                     {{4242, "4", "ERROR:  deadlock detected"},
                      {4242, "4", "DETAIL:  Process 4242 waits for ShareLock on transaction 7001; blocked by process 4243."},
                      {4242, "4", "HINT:  See server log for query details."}},
                     {{"error", kPgDeadlock, "\nHINT:  See server log"}}},
        PostgresCase{"PanicIsCritical",
                     pg_message(100, 3, "2", {"PANIC:  could not write to file \"pg_wal/xlogtemp.100\": No space left on device"}),
                     {{"critical", "postgres: [3-1] PANIC:  could not write to file \"pg_wal/xlogtemp.100\": No space left on device", "xlogtemp.100"}}},
        PostgresCase{"TemporaryFilesOfManyBackendsFold",
                     pg_repeated(15,
                              [](int i) {
                                return pg_message(5000 + i, 1, "4",
                                               {fmt::format("ERROR:  could not write to file \"base/pgsql_tmp/pgsql_tmp{}.{}\": No space "
                                                            "left on device",
                                                            5000 + i, i % 3)});
                              }),
                     {{"error",
                       "postgres: [1-1] ERROR:  could not write to file \"base/pgsql_tmp/pgsql_tmp5014.2\": No space left on device — "
                       "повторилось 15 раз",
                       "Повторов: 15"}}},
        PostgresCase{"IPv6ClientsFold",
                     pg_repeated(15,
                              [](int i) {
                                return pg_message(6000 + i, 1, "3",
                                               {fmt::format("FATAL:  no pg_hba.conf entry for host \"2001:db8::{:x}\", user \"u\", "
                                                            "database \"b\", no encryption",
                                                            i + 1)});
                              }),
                     {{"error",
                       "postgres: [1-1] FATAL:  no pg_hba.conf entry for host \"2001:db8::f\", user \"u\", database \"b\", no "
                       "encryption — повторилось 15 раз",
                       "Повторов: 15"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_history::oslog
