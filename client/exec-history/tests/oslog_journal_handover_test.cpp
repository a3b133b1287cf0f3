// What a round hands to the next of PostgreSQL's messages, over a real
// journal of the test's own (see oslog_own_journal.hpp): rounds in which
// many processes each write one message and never write again, beside
// messages split over three rounds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "oslog/postgres.hpp"
#include "oslog_late_scenes.hpp"
#include "oslog_message_text.hpp"
#include "own_memory.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

// The moment whose title names the relation, the only one.
std::string details_of(const std::vector<std::vector<std::string>>& rows, const std::string& relation) {
  std::string out;
  for (const auto& row : rows) {
    if (row[1].find("\"" + relation + "\"") == std::string::npos) continue;
    EXPECT_TRUE(out.empty()) << "a second moment of " << relation;
    out = row[2];
  }
  EXPECT_FALSE(out.empty()) << "no moment of " << relation;
  return out;
}

// Thirty rounds of 3,000 processes' one-line messages, each process never
// writing again, and of messages whose first lines end a round and whose
// other lines open each of the two after it: the handover holds only what
// may still go on, so that its row and the round's own memory stay flat
// from the third round on, and each split message's moment holds all its
// lines and says lines may not have reached the history.
TEST_F(OwnJournal, OverThirtyRoundsTheHandoverAndARoundsMemoryStayFlat) {
  QEL_IN_OWN_JOURNAL(journal);
  constexpr int kRounds = 30;
  const SplitRounds scene{.rounds = kRounds, .processes = 3'000, .split = 20};
  const std::string boot = OwnJournalSetup::machine_boot();
  const std::int64_t t = now_usec() - 3600 * kSecond;
  SampledReader sampled;
  task_.sources = journal_sources(sampled.reader());
  std::vector<Handover> handed;
  std::vector<std::int64_t> peaks;
  for (int r = 0; r < kRounds + 2; ++r) {
    SCOPED_TRACE(fmt::format("round {}", r));
    const auto lines = scene.lines(r);
    journal.write_exported(pg_entries(lines, t + 60 * kSecond * r), fmt::format("round-{}", r), boot);
    *sampled.peak = anonymous_bytes();
    EXPECT_EQ(cron::round(task_).read, lines.size());
    peaks.push_back(std::max(*sampled.peak, anonymous_bytes()));
    handed.push_back(handover_of(task_.store_path));
    EXPECT_LE(handed.back().rows, postgres::kHandedClosed);
  }
  for (int r = 2; r < kRounds; ++r) {
    EXPECT_LE(handed[r].rows * 10, handed[2].rows * 11) << "round " << r << ": " << handed[r].rows << " rows";
    EXPECT_LE(handed[r].bytes * 10, handed[2].bytes * 11) << "round " << r << ": " << handed[r].bytes << " bytes";
    EXPECT_LE(peaks[r] * 10, peaks[2] * 11) << "round " << r << ": " << peaks[r] / (1 << 20) << " MB";
  }
  const auto rows = rows_after(task_.store_path, 0);
  for (int r = 0; r < kRounds; ++r) {
    for (int s = 0; s < scene.split; ++s) {
      SCOPED_TRACE(fmt::format("message {} of round {}", s, r));
      const int pid = scene.split_of(r, s);
      expect_lines_or_their_count(details_of(rows, letters(static_cast<std::size_t>(pid))), split_message(pid), 3, true);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A message whose first line came before 11,000 processes' messages of one
// line is past the last 10,000 its round hands on, and one the round after
// its first line read nothing of is handed on no further: a later line of
// either stands as a message of its own that says lines may not have
// reached the history, and the moments of their first lines stay as they were.
TEST_F(OwnJournal, ALaterLineOfAMessageNoLongerHandedOnIsAMessageOfItsOwn) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::string boot = OwnJournalSetup::machine_boot();
  const std::int64_t t = now_usec() - 600 * kSecond;
  task_.sources = system_sources();
  const auto early = split_message(2'000'000);
  const auto quiet = split_message(2'000'001);
  std::vector<PgLine> first = {early[0]};
  const auto own = one_line_messages(100'000, 11'000);
  first.insert(first.end(), own.begin(), own.end());
  first.push_back(quiet[0]);
  journal.write_exported(pg_entries(first, t), "first", boot);
  cron::round(task_);
  EXPECT_EQ(handover_of(task_.store_path).rows, postgres::kHandedClosed);
  const auto before = rows_after(task_.store_path, 0);
  journal.write_exported(pg_entries({early[1]}, t + 60 * kSecond), "early", boot);
  cron::round(task_);
  journal.write_exported(pg_entries({quiet[1]}, t + 120 * kSecond), "quiet", boot);
  cron::round(task_);
  const auto later = rows_after(task_.store_path, last_row_id(before));
  ASSERT_EQ(later.size(), 2u);
  for (const auto& row : later) {
    EXPECT_TRUE(row[1].starts_with("postgres: DETAIL:  ") && row[1].ends_with(" goes on")) << row[1];
    EXPECT_NE(row[2].find(kMayBeMissing), std::string::npos) << row[2];
  }
  EXPECT_EQ(rows_after(task_.store_path, 0).size(), before.size() + later.size());
  const auto now = rows_after(task_.store_path, 0);
  for (const auto& row : before) EXPECT_NE(std::ranges::find(now, row), now.end()) << row[1];
}

}  // namespace
}  // namespace qel_exec_history::oslog
