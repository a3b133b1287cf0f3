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
#include "oslog_whole_scenes.hpp"
#include "own_memory.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

struct WorldCase {
  const char* name;
  std::function<WholeScene()> make;
};

class OwnJournalWholeMessages : public OwnJournal, public ::testing::WithParamInterface<WorldCase> {};

TEST_P(OwnJournalWholeMessages, ShowTheirLinesOrCountThemAndSayNothingIsMissing) {
  QEL_IN_OWN_JOURNAL(journal);
  const WholeScene w = GetParam().make();
  journal.write_exported(pg_entries(w.lines, now_usec() - 600 * kSecond), "whole");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  expect_whole_messages(moments(), w);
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
  std::vector<CheckedMessage> incidents;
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
