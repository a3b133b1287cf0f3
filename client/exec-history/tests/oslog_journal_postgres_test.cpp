// PostgreSQL's lines over a real journal of the test's own (see
// oslog_own_journal.hpp), as its syslog road files them (oslog_scenes.hpp).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "oslog/fold.hpp"
#include "oslog/postgres.hpp"
#include "oslog_scenes.hpp"
#include "own_memory.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

struct PostgresCase {
  const char* name;
  std::vector<PgLine> lines;
  std::vector<WantedMoment> moments;
};

// The checkpoint warning a WAL-heavy load gives every few seconds, with its hint.
std::vector<PgLine> pg_checkpoints(const char* warning, const char* hint) {
  return pg_repeated(15, [=](int i) { return pg_message(100, i + 1, "6", {fmt::format(fmt::runtime(warning), 8 + i), hint}); });
}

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

// A message whose first line the round before read: its DETAIL and
// STATEMENT lines are added to nothing, with the message numbers and
// without them.
TEST_F(OwnJournal, ContinuationLinesOfAMessageReadARoundBeforeAreNoMoment) {
  QEL_IN_OWN_JOURNAL(journal);
  // Of the running boot, so that the journal puts the later lines after its own.
  const std::string boot = OwnJournalSetup::machine_boot();
  const std::int64_t t = now_usec() - 600 * kSecond;
  const std::string error = "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\"";
  journal.write_exported(pg_entries(pg_joined({pg_message(4242, 1, "4", {error}), {{4243, "4", error}}}), t), "heads", boot);
  task_.sources = system_sources();
  cron::round(task_);
  ASSERT_EQ(moments().size(), 2u);
  const std::vector<std::string> rest = {"DETAIL:  Key (_idrref)=(\\x0a5a) already exists.",
                                         "STATEMENT:  INSERT INTO _reference12 (_idrref) VALUES ('\\x0a5a'::bytea)"};
  auto numbered = pg_message(4242, 1, "4", {error, rest[0], rest[1]});
  numbered.erase(numbered.begin());
  journal.write_exported(pg_entries(pg_joined({numbered, {{4243, "4", rest[0]}, {4243, "4", rest[1]}}}), t + kSecond), "rest", boot);
  const auto counters = cron::round(task_);
  EXPECT_EQ(counters.read, 4u);
  EXPECT_EQ(counters.written, 0u);
  EXPECT_EQ(moments().size(), 2u);
}

// Three servers on one machine, the others under syslog identifiers of
// their own, one of them in capitals: each gets its crash recovery, its
// checkpoint warnings and its deadlock.
// PostgreSQL's identifiers are its units', its packages' and its Windows
// event source's, in any letter case; another program whose name begins
// with the word is not PostgreSQL.
TEST(PostgresIdentifiers, AreItsOwnInAnyLetterCaseAndNoOtherPrograms) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"postgres", true},          {"POSTGRES", true},          {"postgresql", true},         {"PostgreSQL", true},
      {"postgres-15-main", true},  {"postgres-9.6-main", true}, {"postgresql@15-main", true}, {"PostgreSQL 15", true},
      {"postgresql 9.6", true},    {"postgres_exporter", false}, {"postgresql-archive", false}, {"postgres-15", false},
      {"postgres-main", false},    {"postgres-15-", false},     {"postgresql@15", false},     {"PostgreSQL 15 main", false},
      {"PostgreSQL ", false},      {"postgres-.9-main", false}, {"pgbouncer", false},         {"postgre", false},
  };
  for (const auto& [identifier, own] : cases) EXPECT_EQ(postgres::is_postgres(identifier), own) << identifier;
}

// Five error lines of another program whose name begins with postgres,
// one process's, none with a severity word: five moments, not the lines of
// one PostgreSQL message.
TEST_F(OwnJournal, LinesOfAProgramNamedLikePostgresAreMessagesOfTheirOwn) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 300 * kSecond;
  std::vector<PgLine> lines;
  for (int i = 0; i < 5; ++i) {
    lines.push_back({777, "3",
                     fmt::format("ts=2027-01-01T10:00:0{}.000Z caller=main.go:{} level=error msg=\"Error opening connection "
                                 "to database\" err=\"dial tcp 127.0.0.1:5432: connect: connection refused\"",
                                 i, 100 + i)});
  }
  journal.write_exported(pg_entries(lines, t, "postgres_exporter"), "exporter");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  const auto rows = moments();
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) EXPECT_EQ(std::ranges::count(row[2], '\n'), std::ranges::count(rows[0][2], '\n')) << row[2];
}

TEST_F(OwnJournal, APostgresOfAnotherIdentifierIsReadAlike) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 300 * kSecond;
  std::vector<WantedMoment> wanted;
  const std::vector<std::pair<std::string, int>> servers = {{"postgres", 100}, {"postgres-15-main", 200}, {"PostgreSQL", 300}};
  for (const auto& [ident, pid] : servers) {
    journal.write_exported(pg_entries(pg_server(pid), t + pid * kSecond, ident), ident);
    const auto own = pg_server_moments(ident);
    wanted.insert(wanted.end(), own.begin(), own.end());
  }
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  expect_moments(moments(), wanted);
}

// Server processes each writing a line of its own, more of them than a round
// could hold messages of: 300,000 serialization failures of 880 bytes, and
// 300,000 connections as log_connections writes them between errors. The
// round holds no message of every process, drops the information lines no
// row explains before it holds them, and counts every error.
struct ManyProcesses {
  const char* name;
  std::size_t lines;
  std::size_t every_error;  // each line of this many is an error, the others connections
};

class OwnJournalManyProcesses : public OwnJournal, public ::testing::WithParamInterface<ManyProcesses> {};

TEST_P(OwnJournalManyProcesses, ARoundHoldsNoMessageOfEveryProcess) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto& c = GetParam();
  const std::int64_t t = now_usec() - 1800 * kSecond;
  std::size_t errors = 0;
  ASSERT_TRUE(journal.write_generated(
      c.lines,
      [&, line = Exported{}](std::size_t i) mutable -> const Exported& {
        const int pid = 10'000 + static_cast<int>(i);
        const std::string prefix = fmt::format("2026-12-30 12:00:00.123 UTC [{}] user=usr1cv8,db=accounting,client=10.0.0.5 ", pid);
        PgLine pg{pid, "6", fmt::format("[1-1] {}LOG:  connection authorized: user=usr1cv8 database=accounting application_name=1CV8C", prefix)};
        if ((i + 1) % c.every_error == 0) {
          ++errors;
          pg = {pid, "4", fmt::format("[1-1] {}ERROR:  could not serialize access due to concurrent update; app=", prefix)};
          while (pg.message.size() < 880) pg.message += "1CV8C ";
        }
        line = pg_entry(pg, t + static_cast<std::int64_t>(i) * 10);
        return line;
      },
      c.name));
  SampledReader sampled;
  task_.sources = journal_sources(sampled.reader());
  const auto counters = cron::round(task_);
  const std::int64_t peak = std::max(*sampled.peak, anonymous_bytes());
  EXPECT_EQ(counters.read, c.lines);
  EXPECT_LT(peak, std::int64_t{100} << 20) << peak / (1 << 20) << " MB";
  std::uint64_t counted = 0;
  for (const auto& row : moments()) {
    EXPECT_NE(row[1].find("could not serialize access"), std::string::npos) << row[1];
    counted += repeats(row[1]);
  }
  EXPECT_EQ(counted, errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnJournalManyProcesses,
                         ::testing::Values(ManyProcesses{"AnErrorOfEachOf300000Processes", 300'000, 1},
                                           ManyProcesses{"ConnectionsOf300000ProcessesBetweenErrors", 300'300, 1'001}),
                         [](const auto& info) { return std::string(info.param.name); });

// 1,500 server processes under load, whose first lines the syslog road
// brings before any of their other lines: more messages than a round holds
// open at once. Those closed early, an out of memory, a PANIC and a
// deadlock among them, say how many of their lines they do not show, and
// no line goes on another process's message.
TEST_F(OwnJournal, MessagesClosedEarlyCountTheLinesThatCameLate) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto scene = heads_before_their_lines();
  journal.write_exported(pg_entries(scene.lines, now_usec() - 600 * kSecond), "late");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  expect_late_lines_counted(moments(), scene);
}

// One server process's statements, however long and many, that go on a
// message of 8,000 bytes' or journald's longest lines, or on no message the
// round read: the round holds at most the text a moment keeps of them.
struct LongStatements {
  const char* name;
  std::size_t count;
  std::size_t bytes;
  bool head;
};

class OwnJournalLongStatements : public OwnJournal, public ::testing::WithParamInterface<LongStatements> {};

TEST_P(OwnJournalLongStatements, ARoundHoldsAMessagesTextWithinItsMemory) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto& c = GetParam();
  const std::int64_t t = now_usec() - 600 * kSecond;
  const std::size_t lines = c.count + (c.head ? 1 : 0);
  ASSERT_TRUE(journal.write_generated(
      lines,
      [&, line = Exported{}](std::size_t i) mutable -> const Exported& {
        std::string message = "ERROR:  canceling statement due to statement timeout";
        if (!c.head || i > 0) {
          message = fmt::format("STATEMENT:  SELECT * FROM _reference12 WHERE _idrref = '\\x{:016x}' AND _fld IN (", i);
          while (message.size() < c.bytes) message += fmt::format("'{}', ", message.size());
          message.resize(c.bytes - 1);
          message += ")";
        }
        line = pg_entries({{4242, "3", std::move(message)}}, t + static_cast<std::int64_t>(i) * 1000).front();
        return line;
      },
      "long"));
  SampledReader sampled;
  task_.sources = journal_sources(sampled.reader());
  const auto counters = cron::round(task_);
  const std::int64_t peak = std::max(*sampled.peak, anonymous_bytes());
  EXPECT_EQ(counters.read, lines);
  EXPECT_LT(peak, std::int64_t{100} << 20) << peak / (1 << 20) << " MB";
  const auto rows = moments();
  EXPECT_LE(rows.size(), fold::kMaxStepMoments + 1);
  if (c.head) {
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "postgres: ERROR:  canceling statement due to statement timeout");
    EXPECT_TRUE(rows[0][2].ends_with(fmt::format("\nСтрок сообщения не показано: {}", c.count - 1))) << rows[0][2];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnJournalLongStatements,
                         ::testing::Values(LongStatements{"EightKilobytesWithoutTheirFirstLine", 12'000, 8'000, false},
                                           LongStatements{"LongestWithoutTheirFirstLine", 1'000, 48'000, false},
                                           LongStatements{"EightKilobytesOfOneMessage", 12'000, 8'000, true},
                                           LongStatements{"LongestOfOneMessage", 1'000, 48'000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string kPgPrefix = "2026-12-30 12:00:00.123 UTC [4242] ";

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnJournalPostgres,
    ::testing::Values(
        PostgresCase{"CheckpointsTooFrequentAtInformation",
                     pg_checkpoints("LOG:  checkpoints are occurring too frequently ({} seconds apart)",
                                    "HINT:  Consider increasing the configuration parameter \"max_wal_size\"."),
                     {{"warning", kPgCheckpoints, "max_wal_size"}}},
        PostgresCase{"CheckpointsTooFrequentInRussian",
                     pg_checkpoints("СООБЩЕНИЕ:  контрольные точки происходят слишком часто (через {} сек.)",
                                    "ПОДСКАЗКА:  Возможно, стоит увеличить параметр \"max_wal_size\"."),
                     {{"warning", kPgCheckpoints, "\nПОДСКАЗКА:  Возможно, стоит увеличить параметр \"max_wal_size\"."}}},
        PostgresCase{"NotProperlyShutDownAtInformation",
                     pg_message(100, 1, "6", {"LOG:  database system was not properly shut down; automatic recovery in progress"}),
                     {{"error", kPgCrash, "automatic recovery"}}},
        PostgresCase{"NotProperlyShutDownInRussian",
                     pg_message(100, 1, "6", {"СООБЩЕНИЕ:  система БД была остановлена нештатно; производится автоматическое восстановление"}),
                     {{"error", kPgCrash, "производится автоматическое восстановление"}}},
        PostgresCase{"ADeadlockIsOneErrorMoment",
                     pg_deadlock(4242, 7, ""),
                     {{"error", kPgDeadlock, "\nHINT:  See server log for query details.\nCONTEXT:  while updating tuple"}}},
        PostgresCase{"ADeadlockInRussian",
                     pg_deadlock(4242, 7, "", kDeadlockInRussian),
                     {{"error", kPgDeadlock, "\nПОДСКАЗКА:  Подробности запроса смотрите в протоколе сервера.\nКОНТЕКСТ:  при изменении"}}},
        PostgresCase{"OutOfMemory",
                     pg_message(4242, 9, "4", {"ERROR:  out of memory",
                                               "DETAIL:  Failed on request of size 1048576 in memory context \"ExecutorState\"."}),
                     {{"error", kPgOutOfMemory, "\nDETAIL:  Failed on request of size 1048576"}}},
        PostgresCase{"OutOfMemoryInRussian",
                     pg_message(4242, 9, "4", {"ОШИБКА:  нехватка памяти",
                                               "ПОДРОБНОСТИ:  Ошибка при запросе блока размером 1048576 в контексте памяти \"ExecutorState\"."}),
                     {{"error", kPgOutOfMemory, "\nПОДРОБНОСТИ:  Ошибка при запросе блока размером 1048576"}}},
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
                     {{"critical", "postgres: Не удалось записать файл", "xlogtemp.100"}}},
        PostgresCase{"TemporaryFilesOfManyBackendsFold",
                     pg_repeated(15,
                              [](int i) {
                                return pg_message(5000 + i, 1, "4",
                                               {fmt::format("ERROR:  could not write to file \"base/pgsql_tmp/pgsql_tmp{}.{}\": No space "
                                                            "left on device",
                                                            5000 + i, i % 3)});
                              }),
                     {{"error",
                       "postgres: Не удалось записать файл — повторилось 15 раз",
                       "Повторов: 15"}}},
        PostgresCase{"SharedTemporaryFilesOfAParallelQueryFold",
                     pg_repeated(15,
                              [](int i) {
                                return pg_message(5000 + i, 1, "4",
                                               {fmt::format("ERROR:  could not write to file \"base/pgsql_tmp/pgsql_tmp{}.{}.fileset/"
                                                            "i{}of4.p{}.0\": No space left on device",
                                                            4990 + i / 5, i % 2, i % 4, i % 5)});
                              }),
                     {{"error",
                       "postgres: Не удалось записать файл — повторилось 15 раз",
                       "Повторов: 15"}}},
        PostgresCase{"TitlesStartAtTheSeverityWord",
                     pg_message(4242, 3, "4", {"2026-12-30 12:00:00.123 UTC [4242] user=usr1cv8,db=accounting,client=10.0.0.5 "
                                               "ERROR:  relation \"_inforg1234\" does not exist at character 15"}),
                     {{"error", "postgres: ERROR:  relation \"_inforg1234\" does not exist at character 15",
                       "\n[3-1] 2026-12-30 12:00:00.123 UTC [4242] user=usr1cv8,db=accounting,client=10.0.0.5 ERROR:  relation"}}},
        // A repeat keeps as much of its text as the first of its label: the
        // line its cut falls in ends with "…", and the lines past it are
        // counted.
        PostgresCase{"RepeatsOfALongMessageCountTheirLinesPastTheCut",
                     pg_repeated(2,
                              [](int i) {
                                return pg_message(4242 + i, 1, "4", {"ERROR:  canceling statement due to statement timeout",
                                                                     "STATEMENT:  SELECT " + std::string(3000, 'x'),
                                                                     "STATEMENT:  SELECT " + std::string(3000, 'y'),
                                                                     "STATEMENT:  SELECT " + std::string(3000, 'z')});
                              }),
                     {{"error", "postgres: ERROR:  canceling statement due to statement timeout", "yyy…\nСтрок сообщения не показано: 1"},
                      {"error", "postgres: ERROR:  canceling statement due to statement timeout", "yyy…\nСтрок сообщения не показано: 1"}}},
        PostgresCase{"IPv6ClientsFold",
                     pg_repeated(15,
                              [](int i) {
                                return pg_message(6000 + i, 1, "3",
                                               {fmt::format("FATAL:  no pg_hba.conf entry for host \"2001:db8::{:x}\", user \"u\", "
                                                            "database \"b\", no encryption",
                                                            i + 1)});
                              }),
                     {{"error",
                       "postgres: FATAL:  no pg_hba.conf entry for host \"2001:db8::f\", user \"u\", database \"b\", no "
                       "encryption — повторилось 15 раз",
                       "Повторов: 15"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_history::oslog
