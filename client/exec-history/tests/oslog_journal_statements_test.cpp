// PostgreSQL's statements split at their line breaks, over a real journal
// of the test's own (see oslog_own_journal.hpp): the syslog road prefixes
// only a message's first line and each field's, so a statement's other
// lines come bare, numbered or not.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oslog/postgres.hpp"
#include "oslog_whole_scenes.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

struct StatementCase {
  const char* name;
  int number;  // none: the road without numbers
  int sql;
  bool whole;  // the moment's text holds every line
};

class OwnJournalStatements : public OwnJournal, public ::testing::WithParamInterface<StatementCase> {};

// The message is one error moment, its hint in it, shown to its cut with a
// count of the rest; none of its lines is a moment of its own.
TEST_P(OwnJournalStatements, AStatementsLinesStayInItsMessage) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto& c = GetParam();
  std::vector<PgLine> lines = statement_message(4242, c.number, c.sql);
  // Another process's whole message after it.
  const auto other = message_of(4243, c.number, {pid_prefix(4243) + "ERROR:  relation \"t_other\" does not exist"});
  journal.write_exported(pg_entries(pg_joined({lines, other}), now_usec() - 600 * kSecond), "statements");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  const auto rows = rows_after(task_.store_path, 0);
  ASSERT_EQ(rows.size(), 2u) << rows.back()[1];
  const auto& row = rows[0][1].ends_with("statement timeout") ? rows[0] : rows[1];
  EXPECT_EQ(row[1], "postgres: ERROR:  canceling statement due to statement timeout");
  expect_lines_or_their_count(row[2], lines, lines.size(), false);
  EXPECT_EQ(row[2].find("HINT:  Consider a shorter statement.") != std::string::npos, c.whole) << row[2];
  EXPECT_EQ(row[2].find("\nСтрок сообщения не показано: ") == std::string::npos, c.whole) << row[2];
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnJournalStatements,
                         ::testing::Values(StatementCase{"ThirtyLinesWithoutNumbers", 0, 30, true},
                                           StatementCase{"ThirtyLinesNumbered", 12, 30, true},
                                           StatementCase{"TwoHundredLinesWithoutNumbers", 0, 198, false},
                                           StatementCase{"TwoHundredLinesNumbered", 12, 198, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bare line with no message of its process open before it is a message
// of its own, as any line the road cannot place.
TEST_F(OwnJournal, ABareLineWithoutAnOpenMessageIsAMomentOfItsOwn) {
  QEL_IN_OWN_JOURNAL(journal);
  journal.write_exported(pg_entries({{4242, "4", "    FROM _reference12 T1"}}, now_usec() - 600 * kSecond), "bare");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  const auto rows = rows_after(task_.store_path, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "postgres: FROM _reference12 T1");
}

// A message whose lines come over several rounds: `cuts` are where each
// later round's lines begin; `closed` puts more whole messages of others
// than a round holds open after its first line.
struct AcrossRoundsCase {
  const char* name;
  int number;
  int sql;
  std::vector<std::size_t> cuts;
  bool closed;
};

class OwnJournalAcrossRounds : public OwnJournal, public ::testing::WithParamInterface<AcrossRoundsCase> {};

// The moment of the first round holds the later lines or counts them and
// says lines may not have reached the history; no later moment holds them.
TEST_P(OwnJournalAcrossRounds, TheStoredMomentTakesTheLinesOfLaterRounds) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto& c = GetParam();
  const std::vector<PgLine> lines = statement_message(4242, c.number, c.sql);
  const std::string boot = OwnJournalSetup::machine_boot();
  const std::int64_t t = now_usec() - 3600 * kSecond;
  task_.sources = system_sources();
  std::vector<std::size_t> bounds = c.cuts;
  bounds.push_back(lines.size());
  std::size_t from = 0;
  std::int64_t first_id = 0;
  for (std::size_t r = 0; r < bounds.size(); ++r) {
    SCOPED_TRACE(fmt::format("round {}", r));
    std::vector<PgLine> round(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(bounds[r]));
    if (r == 0 && c.closed) {
      for (int i = 0; i < static_cast<int>(postgres::kOpenMessages) + 100; ++i) {
        round.push_back({5000 + i, "4", fmt::format("[1-1] {}ERROR:  could not serialize access due to concurrent update", pid_prefix(5000 + i))});
      }
    }
    from = bounds[r];
    const std::int64_t seen = last_row_id(rows_after(task_.store_path, 0));
    journal.write_exported(pg_entries(round, t + static_cast<std::int64_t>(r) * 60 * kSecond), fmt::format("round-{}", r), boot);
    EXPECT_EQ(cron::round(task_).failed_sources, 0u);
    const auto written = rows_after(task_.store_path, seen);
    if (r == 0) {
      const auto own = std::ranges::find_if(written, [](const auto& row) { return row[1].ends_with("statement timeout"); });
      ASSERT_NE(own, written.end());
      first_id = std::stoll((*own)[0]);
      continue;
    }
    for (const auto& row : written) EXPECT_EQ(row[2].find("[4242]"), std::string::npos) << "a later moment of its lines: " << row[2];
  }
  const auto rows = rows_after(task_.store_path, first_id - 1);
  ASSERT_FALSE(rows.empty());
  const auto own = std::ranges::find_if(rows, [&](const auto& row) { return std::stoll(row[0]) == first_id; });
  ASSERT_NE(own, rows.end());
  expect_lines_or_their_count((*own)[2], lines, lines.size(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnJournalAcrossRounds,
                         ::testing::Values(AcrossRoundsCase{"ADeadlockWithoutNumbersItsDetailNext", 0, 30, {1}, false},
                                           AcrossRoundsCase{"NumberedItsStatementNext", 12, 30, {3}, false},
                                           AcrossRoundsCase{"WithoutNumbersInsideItsStatementNext", 0, 30, {10}, false},
                                           AcrossRoundsCase{"ClosedEarlyItsDetailNext", 0, 30, {1}, true},
                                           AcrossRoundsCase{"NumberedClosedEarlyItsDetailNext", 12, 30, {1}, true},
                                           AcrossRoundsCase{"TwoHundredLinesOverThreeRounds", 0, 198, {40, 120}, false},
                                           AcrossRoundsCase{"NumberedTwoHundredLinesOverThreeRounds", 12, 198, {2, 150}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_history::oslog
