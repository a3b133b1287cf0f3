// PostgreSQL's messages as a round holds them when more are open at once
// than it holds, over a real journal of the test's own (see
// oslog_own_journal.hpp and oslog_scenes.hpp): what a moment says of the
// lines it does not show, and for which messages the round keeps keys.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "oslog/postgres.hpp"
#include "oslog_late_scenes.hpp"
#include "oslog_message_text.hpp"
#include "own_memory.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

// A message whose moment a world checks: its process, its title and its
// lines of the round.
struct Incident {
  int pid;
  std::string title;
  std::vector<PgLine> lines;
};

// The lines of a world, and its messages whose moments it checks.
struct World {
  std::vector<PgLine> lines;
  std::vector<Incident> incidents;
};

const std::vector<std::string>* row_of(const std::vector<std::vector<std::string>>& rows, const Incident& m) {
  const auto row = std::ranges::find_if(rows, [&](const auto& r) { return r[1].starts_with(m.title) && prefixed_pids(r[2]).contains(std::to_string(m.pid)); });
  return row == rows.end() ? nullptr : &*row;
}

// Ten errors of relations of their own, each whole, then 2,990 backends
// that each write their WARNING of a crash whole.
World whole_messages_of_a_crash() {
  World w;
  for (int i = 0; i < 10; ++i) {
    const int pid = 30'000 + i;
    const std::string prefix = pid_prefix(pid);
    const std::string error = fmt::format("ERROR:  relation \"t_{}\" does not exist", static_cast<char>('a' + i));
    auto lines = pg_message(pid, 1, "4", {prefix + error, prefix + fmt::format("STATEMENT:  SELECT * FROM t_{}", static_cast<char>('a' + i))});
    w.lines.insert(w.lines.end(), lines.begin(), lines.end());
    w.incidents.push_back({pid, "postgres: " + error, std::move(lines)});
  }
  for (int pid = 30'010; pid < 33'000; ++pid) {
    const std::string prefix = pid_prefix(pid);
    const auto lines = pg_message(pid, 1, "5",
                                  {prefix + "WARNING:  terminating connection because of crash of another server process",
                                   prefix + "DETAIL:  The postmaster has commanded this server process to roll back the current transaction and exit.",
                                   prefix + "HINT:  In a moment you should be able to reconnect to the database and repeat your command."});
    w.lines.insert(w.lines.end(), lines.begin(), lines.end());
  }
  return w;
}

// A whole deadlock, then 1,100 failed logins, each with its DETAIL.
World a_deadlock_then_failed_logins() {
  World w;
  auto deadlock = pg_deadlock(40'000, 3, pid_prefix(40'000));
  w.lines = deadlock;
  w.incidents.push_back({40'000, kPgDeadlock, std::move(deadlock)});
  for (int pid = 40'001; pid <= 41'100; ++pid) {
    const std::string prefix = pid_prefix(pid);
    const auto lines = pg_message(pid, 1, "3",
                                  {prefix + "FATAL:  password authentication failed for user \"usr1cv8\"",
                                   prefix + "DETAIL:  Connection matched pg_hba.conf line 95: \"host all all 0.0.0.0/0 md5\""});
    w.lines.insert(w.lines.end(), lines.begin(), lines.end());
  }
  return w;
}

// A message that the lines of its process bring whole, three processes
// each: 21 lines, four lines of 3,000 characters, a deadlock whose
// STATEMENT is long.
World repeats_of_long_messages() {
  World w;
  const auto add = [&](const std::string& title, const std::function<std::vector<std::string>(const std::string&)>& texts, int first) {
    for (int pid = first; pid < first + 3; ++pid) {
      const std::string prefix = pid_prefix(pid);
      std::vector<std::string> lines = texts(prefix);
      auto message = pg_message(pid, 1, "4", lines);
      w.lines.insert(w.lines.end(), message.begin(), message.end());
      w.incidents.push_back({pid, title, std::move(message)});
    }
  };
  add("postgres: ERROR:  function f_balance() does not exist", [](const std::string& prefix) {
    std::vector<std::string> lines = {prefix + "ERROR:  function f_balance() does not exist"};
    for (int i = 1; i <= 20; ++i) lines.push_back(prefix + fmt::format("CONTEXT:  PL/pgSQL function f_step_{}() line {} at PERFORM", i, i));
    return lines;
  }, 50'000);
  add("postgres: ERROR:  canceling statement due to statement timeout", [](const std::string& prefix) {
    std::vector<std::string> lines;
    for (const char c : {'w', 'x', 'y', 'z'}) {
      std::string line = prefix + (lines.empty() ? "ERROR:  canceling statement due to statement timeout; " : "STATEMENT:  SELECT ");
      line += std::string(3000 - line.size(), c);
      lines.push_back(std::move(line));
    }
    return lines;
  }, 50'100);
  add(kPgDeadlock, [](const std::string& prefix) {
    std::vector<std::string> lines;
    for (const auto& text : kDeadlock) lines.push_back(text.starts_with('\t') ? text : prefix + text);
    lines.back() += " AND _fld IN (" + std::string(2400, '7') + ")";
    return lines;
  }, 50'200);
  return w;
}

struct WorldCase {
  const char* name;
  std::function<World()> make;
};

class OwnJournalWholeMessages : public OwnJournal, public ::testing::WithParamInterface<WorldCase> {};

// Each checked message shows every line of it or counts exactly those it
// does not show, and none of them says lines may be missing: every line
// came in order, however many messages were open.
TEST_P(OwnJournalWholeMessages, ShowTheirLinesOrCountThemAndSayNothingIsMissing) {
  QEL_IN_OWN_JOURNAL(journal);
  const World w = GetParam().make();
  journal.write_exported(pg_entries(w.lines, now_usec() - 600 * kSecond), "whole");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  const auto rows = moments();
  for (const auto& m : w.incidents) {
    SCOPED_TRACE(fmt::format("process {}: {}", m.pid, m.title));
    const auto* row = row_of(rows, m);
    ASSERT_NE(row, nullptr);
    expect_lines_or_their_count((*row)[2], m.lines, m.lines.size(), false);
  }
  for (const auto& row : rows) EXPECT_EQ(row[2].find(kMayBeMissing), std::string::npos) << row[1];
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnJournalWholeMessages,
                         ::testing::Values(WorldCase{"ThreeThousandBackendsOfACrash", whole_messages_of_a_crash},
                                           WorldCase{"ADeadlockThenFailedLogins", a_deadlock_then_failed_logins},
                                           WorldCase{"ThreeProcessesOfEachLongMessage", repeats_of_long_messages}),
                         [](const auto& info) { return std::string(info.param.name); });

// Processes' first lines, twelve incidents among them, then other
// processes' whole messages, then the first ones' DETAIL lines: each
// incident is its first line with the count of the lines that came after
// it closed, and says lines may be missing; the round stays within its
// memory.
struct HeadsFirst {
  const char* name;
  int heads;
  int whole;
};

class OwnJournalHeadsFirst : public OwnJournal, public ::testing::WithParamInterface<HeadsFirst> {};

TEST_P(OwnJournalHeadsFirst, EachIncidentCountsTheLinesThatCameAfterItClosed) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto& c = GetParam();
  constexpr int kFirst = 100'000;
  const int every = (c.heads + 11) / 12;
  const auto incident = [&](int i) { return fmt::format("ERROR:  relation \"t_{}\" does not exist", static_cast<char>('a' + i / every)); };
  const auto head_of = [&](int i) {
    const int pid = kFirst + i;
    const std::string prefix = pid_prefix(pid);
    const std::string error = i % every == 0 ? incident(i) : "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\"";
    return pg_message(pid, 1, "4", {prefix + error, prefix + fmt::format("DETAIL:  Key (_idrref)=(\\x{:06x}) already exists.", pid)});
  };
  std::vector<Incident> incidents;
  for (int i = 0; i < c.heads; i += every) incidents.push_back({kFirst + i, "postgres: " + incident(i), head_of(i)});
  const std::int64_t t = now_usec() - 3600 * kSecond;
  const auto lines = static_cast<std::size_t>(2 * c.heads + c.whole);
  ASSERT_TRUE(journal.write_generated(
      lines,
      [&, line = Exported{}](std::size_t n) mutable -> const Exported& {
        const int i = static_cast<int>(n);
        PgLine pg;
        if (i < c.heads) {
          pg = head_of(i)[0];
        } else if (i < c.heads + c.whole) {
          const int pid = kFirst + i;
          pg = {pid, "4", fmt::format("[1-1] {}ERROR:  could not serialize access due to concurrent update", pid_prefix(pid))};
        } else {
          pg = head_of(i - c.heads - c.whole)[1];
        }
        line = pg_entry(pg, t + static_cast<std::int64_t>(n) * 10);
        return line;
      },
      "heads"));
  SampledReader sampled;
  task_.sources = journal_sources(sampled.reader());
  const auto counters = cron::round(task_);
  const std::int64_t peak = std::max(*sampled.peak, anonymous_bytes());
  EXPECT_EQ(counters.read, lines);
  EXPECT_LT(peak, std::int64_t{100} << 20) << peak / (1 << 20) << " MB";
  const auto rows = moments();
  ASSERT_EQ(incidents.size(), 12u);
  for (const auto& m : incidents) {
    SCOPED_TRACE(fmt::format("process {}: {}", m.pid, m.title));
    const auto* row = row_of(rows, m);
    ASSERT_NE(row, nullptr);
    expect_lines_or_their_count((*row)[2], m.lines, 1, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnJournalHeadsFirst,
                         ::testing::Values(HeadsFirst{"PastTheWholeMessagesOf300000Others", 100'000, 300'000},
                                           HeadsFirst{"AMillionOfThem", 1'000'000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_history::oslog
