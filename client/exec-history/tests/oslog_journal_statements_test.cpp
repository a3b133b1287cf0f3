// PostgreSQL's statements split at their line breaks, over a real journal
// of the test's own (see oslog_own_journal.hpp): the syslog road prefixes
// only a message's first line and each field's, so a statement's other
// lines come bare, numbered or not.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oslog_late_scenes.hpp"
#include "oslog_message_text.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

// A message's lines, numbered unless `number` is none.
std::vector<PgLine> message_of(int pid, int number, const std::vector<std::string>& texts) {
  if (number > 0) return pg_message(pid, number, "4", texts);
  std::vector<PgLine> out;
  for (const auto& text : texts) out.push_back({pid, "4", text});
  return out;
}

// An error with its detail, a statement of `sql` lines (the first on the
// STATEMENT line, some of the others indented) and its hint.
std::vector<PgLine> statement_message(int pid, int number, int sql) {
  const std::string prefix = pid_prefix(pid);
  std::vector<std::string> texts = {prefix + "ERROR:  canceling statement due to statement timeout",
                                    prefix + "DETAIL:  while locking tuple (3,7) in relation \"_reference12\"",
                                    prefix + "STATEMENT:  SELECT"};
  for (int i = 1; i < sql; ++i) {
    texts.push_back(i % 3 == 0 ? fmt::format("\t_fld{} AS c{},", i, i) : fmt::format("    T1._fld{}rref, T1._fld{}_type,", i, i));
  }
  texts.push_back(prefix + "HINT:  Consider a shorter statement.");
  return message_of(pid, number, texts);
}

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

}  // namespace
}  // namespace qel_exec_history::oslog
