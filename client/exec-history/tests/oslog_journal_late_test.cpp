// PostgreSQL's messages whose lines come late, more of them open at once
// than a round holds, over a real journal of the test's own (see
// oslog_own_journal.hpp and oslog_late_scenes.hpp).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "oslog/postgres.hpp"
#include "oslog_late_scenes.hpp"
#include "own_memory.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

// The moment of the message: of its title and its process.
const std::vector<std::string>* message_row(const std::vector<std::vector<std::string>>& rows, const SceneMessage& m) {
  const std::vector<std::string>* found = nullptr;
  for (const auto& row : rows) {
    if (row[1] != m.title || !prefixed_pids(row[2]).contains(std::to_string(m.pid))) continue;
    EXPECT_EQ(found, nullptr) << "a second moment: " << row[2];
    found = &row;
  }
  return found;
}

struct LineByLineCase {
  const char* name;
  bool contexts_after;
};

class OwnJournalLineByLine : public OwnJournal, public ::testing::WithParamInterface<LineByLineCase> {};

// Each of the twelve incidents is its moment with its lines or their count,
// however long ago the round closed it; none takes another process's line;
// the round stays within its memory. Lines that come after the round make
// no moment, and their messages' moments say lines may be missing.
TEST_P(OwnJournalLineByLine, EachIncidentIsOneMomentWithItsLinesOrTheirCount) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto scene = line_by_line(postgres::kOpenMessages, GetParam().contexts_after);
  // Of the running boot, so that the journal puts the later lines after the round's.
  const std::string boot = OwnJournalSetup::machine_boot();
  const std::int64_t t = now_usec() - 600 * kSecond;
  journal.write_exported(pg_entries(scene.round, t), "round", boot);
  SampledReader sampled;
  task_.sources = journal_sources(sampled.reader());
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  const std::int64_t peak = std::max(*sampled.peak, anonymous_bytes());
  EXPECT_LT(peak, std::int64_t{100} << 20) << peak / (1 << 20) << " MB";
  const auto rows = rows_after(task_.store_path, 0);
  for (const auto& m : scene.incidents) {
    SCOPED_TRACE(fmt::format("process {}: {}", m.pid, m.title));
    const auto* row = message_row(rows, m);
    ASSERT_NE(row, nullptr);
    expect_message_moment((*row)[2], m);
  }
  std::uint64_t violations = 0;
  for (const auto& row : rows) {
    EXPECT_LE(prefixed_pids(row[2]).size(), 1u) << row[2];
    if (row[1].find("duplicate key value") != std::string::npos) violations += repeats(row[1]);
  }
  EXPECT_EQ(violations, scene.violations);
  if (scene.after.empty()) return;
  journal.write_exported(pg_entries(scene.after, t + 60 * kSecond), "after", boot);
  const auto next = cron::round(task_);
  EXPECT_EQ(next.read, scene.after.size());
  EXPECT_EQ(next.written, 0u);
  EXPECT_TRUE(rows_after(task_.store_path, last_row_id(rows)).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnJournalLineByLine,
                         ::testing::Values(LineByLineCase{"AllLinesInTheRound", false},
                                           LineByLineCase{"DeadlockContextsAfterTheRound", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The seeded scenes: rounds of many processes whose lines come in random
// orders and numbers, some after their round. Each message is one moment
// with its lines, their count or the word that some may be missing; none
// takes another process's line; a line after its round makes no moment.
TEST_F(OwnJournal, EveryMessageOfSeededRoundsIsOneMomentWithItsLines) {
  QEL_IN_OWN_JOURNAL(journal);
  constexpr std::uint64_t kSeed = 20'261'231;
  constexpr int kCases = 3;
  constexpr int kRounds = 2;
  const std::string boot = OwnJournalSetup::machine_boot();
  const std::int64_t t = now_usec() - 3600 * kSecond;
  task_.sources = system_sources();
  std::int64_t seen = 0;
  int written = 0;
  for (int c = 0; c < kCases; ++c) {
    const std::uint64_t seed = kSeed + static_cast<std::uint64_t>(c);
    RandomRounds scenes(seed, postgres::kOpenMessages);
    std::vector<PgLine> before;  // the lines after the round before
    for (int r = 0; r <= kRounds; ++r) {
      SCOPED_TRACE(fmt::format("seed {}, round {}", seed, r));
      RandomRound round;
      if (r < kRounds) round = scenes.next(30'000 + 3'000 * (c * kRounds + r));
      std::vector<PgLine> lines = std::move(before);
      lines.insert(lines.end(), round.lines.begin(), round.lines.end());
      journal.write_exported(pg_entries(lines, t + 60 * kSecond * written), fmt::format("seeded-{}", written), boot);
      ++written;
      const auto counters = cron::round(task_);
      EXPECT_EQ(counters.read, lines.size());
      const auto rows = rows_after(task_.store_path, seen);
      seen = std::max(seen, last_row_id(rows));
      EXPECT_EQ(rows.size(), round.checked.size() + (round.violations > 0 ? 1 : 0));
      for (const auto& m : round.checked) {
        SCOPED_TRACE(fmt::format("process {}: {}", m.pid, m.title));
        const auto* row = message_row(rows, m);
        ASSERT_NE(row, nullptr);
        expect_message_moment((*row)[2], m);
        if (::testing::Test::HasFailure()) {
          for (std::size_t i = 0; i < m.lines.size(); ++i) ADD_FAILURE() << (m.after[i] ? "after: " : "in round: ") << m.lines[i].message;
          return;
        }
      }
      std::uint64_t violations = 0;
      for (const auto& row : rows) {
        EXPECT_LE(prefixed_pids(row[2]).size(), 1u) << row[2];
        if (row[1].find("duplicate key value") != std::string::npos) violations += repeats(row[1]);
      }
      EXPECT_EQ(violations, round.violations);
      before = std::move(round.after);
    }
  }
}

}  // namespace
}  // namespace qel_exec_history::oslog
