// Rounds of the OS-log history over a real journal of the test's own (see
// oslog_own_journal.hpp) that holds a file of another boot stamped ahead of
// the clock: the journal orders it after every entry this boot writes until
// the clock passes it. Its entries wait for a round that starts after their
// stamps, and this boot's entries are each counted once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "oslog_scenes.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;
using std::chrono::minutes;

constexpr std::string_view kOtherBoot = "fedcba9876543210fedcba9876543210";
constexpr std::string_view kUnreadable = "smartd: Нечитаемые секторы диска";

Exported smartd_line(std::int64_t usec, const std::string& message) {
  return {usec, {{"_UID", "0"}, {"SYSLOG_IDENTIFIER", "smartd"}, {"PRIORITY", "3"}, {"MESSAGE", message}}};
}

void send_smartd(const std::string& message) {
  ASSERT_EQ(sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=3", "SYSLOG_IDENTIFIER=smartd", nullptr), 0);
}

// The events the store's moments of a title claim.
std::uint64_t events_titled(const std::vector<std::vector<std::string>>& rows, std::string_view title) {
  std::uint64_t out = 0;
  for (const auto& row : rows) {
    if (row[1].starts_with(title)) out += repeats(row[1]);
  }
  return out;
}

// New lines of one label fold with the waiting ones no more: a moment of
// this boot's errors is never taken for one the store holds.
TEST_F(OwnJournal, NewErrorsOfALabelStampedAheadAreEachCountedOnce) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  std::vector<Exported> ahead;
  for (int i = 1; i <= 4; ++i) {
    ahead.push_back(smartd_line(now + 3600 * kSecond + i * kSecond, fmt::format("Device: /dev/sdb, {} Currently unreadable (pending) sectors", i)));
  }
  journal.write_exported(ahead, "restored", kOtherBoot);
  task_.sources = system_sources();
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 8; ++i) send_smartd(fmt::format("Device: /dev/sda, {} Currently unreadable (pending) sectors", round * 10 + i));
    journal.sync();
    EXPECT_EQ(cron::round(task_).failed_sources, 0u) << round;
  }
  const auto rows = moments();
  EXPECT_EQ(events_titled(rows, kUnreadable), 24u);
  for (const auto& row : rows) EXPECT_EQ(row[2].find("/dev/sdb"), std::string::npos) << "waits: " << row[2];
}

// Lines stamped ahead that the clock passes a few at a time: each round
// counts those it passed, and the store counts each line once.
TEST_F(OwnJournal, LinesStampedAheadAreCountedOnceAsTheClockPassesThem) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  std::vector<Exported> ahead;
  for (int i = 1; i <= 12; ++i) {
    ahead.push_back(smartd_line(now + i * 5 * 60 * kSecond, fmt::format("Device: /dev/sdb, {} Currently unreadable (pending) sectors", i)));
  }
  journal.write_exported(ahead, "restored", kOtherBoot);
  task_.sources = system_sources();
  std::vector<std::uint64_t> counted;
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(round_ahead(minutes(round * 16)).failed_sources, 0u) << round;
    counted.push_back(events_titled(moments(), kUnreadable));
  }
  EXPECT_EQ(counted, (std::vector<std::uint64_t>{0, 3, 6, 9, 12}));
}

// A busy server's day and a block of another boot stamped ahead, more than
// a page of each: the round ends at the block, has read every line of the
// day once, and goes on to Application.
TEST_F(OwnJournal, ARoundOverADayAndABlockStampedAheadEndsAndReadsTheDayOnce) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  constexpr std::size_t kLines = 30'000;
  const std::int64_t from = now - 20 * 3600 * kSecond;
  ASSERT_TRUE(journal.OwnJournald::write_generated(
      kLines, [&](std::size_t i) { return smartd_line(from + static_cast<std::int64_t>(i) * 2 * kSecond, fmt::format("Device: /dev/sda, {} Currently unreadable (pending) sectors", i)); },
      "day"));
  ASSERT_TRUE(journal.OwnJournald::write_generated(
      kLines, [&](std::size_t i) { return smartd_line(now + 3600 * kSecond + static_cast<std::int64_t>(i) * 1000, fmt::format("Device: /dev/sdb, {} Currently unreadable (pending) sectors", i)); },
      "restored", kOtherBoot));
  journal.write_exported({{now - 60 * kSecond, {{"_UID", "998"}, {"_COMM", "ragent"}, {"_SYSTEMD_UNIT", std::string(kTemplateUnit)},
                                                {"PRIORITY", "3"}, {"MESSAGE", "ragent: cluster manager is not available"}}}},
                         "application");
  task_.sources = system_sources();
  const auto counters = cron::round(task_);
  EXPECT_EQ(counters.failed_sources, 0u);
  const auto rows = moments();
  EXPECT_EQ(events_titled(rows, kUnreadable), kLines);
  EXPECT_TRUE(std::ranges::any_of(rows, [](const auto& row) { return row[2].ends_with("ragent: cluster manager is not available"); }));
  for (const auto& row : rows) EXPECT_EQ(row[2].find("/dev/sdb"), std::string::npos) << "waits: " << row[2];
  // The next round reads the waiting block's first page and nothing of the day.
  EXPECT_EQ(cron::round(task_).written, 0u);
}

// A run of errors stamped an hour ahead, more than a page of them, then
// the clock steps back and at the true time a disk fails, its file system
// goes read-only and the 1C server dumps core. Before the step the run
// reaches the journal's end and waits; in the round after it each
// true-time incident is a moment of its own time and every line of the run
// is counted once, folded by its label; later rounds add nothing.
struct AheadRun {
  const char* name;
  std::size_t lines;
  std::size_t chars;  // of each line's text, beyond its words
  std::size_t texts;  // labels among the lines
};

class OwnJournalAheadRun : public OwnJournal, public ::testing::WithParamInterface<AheadRun> {};

TEST_P(OwnJournalAheadRun, IsReadOnceInTheRoundAfterTheClockSteppedBack) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto& c = GetParam();
  const std::int64_t now = now_usec();
  ASSERT_TRUE(journal.OwnJournald::write_generated(
      c.lines, [&, line = Exported{}](std::size_t i) mutable -> const Exported& { return line = ahead_line(now, i, c.chars, c.texts); },
      "fast"));
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).written, 0u) << "nothing of the round's time follows the run yet";
  const auto step = after_the_step(now);
  journal.write_exported(step.entries, "true");
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  const auto rows = stamped_moments();
  expect_each_in_its_time(rows, step, now, c.lines, c.texts);
  for (int round = 3; round <= 4; ++round) EXPECT_EQ(cron::round(task_).written, 0u) << round;
  EXPECT_EQ(stamped_moments().size(), rows.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnJournalAheadRun,
                         ::testing::Values(AheadRun{"LongTexts", 1'200, 4'000, 1}, AheadRun{"ShortLinesOfThreeTexts", 50'000, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host whose clock ran an hour fast and was then set right, before the
// first round: the lines its boot wrote stamped ahead come last in the
// journal, and nothing follows them yet. The boot's own clock places them
// before the round, so that round stores them, and no later one reads them
// again; a line written after them is read once.
TEST_F(OwnJournal, LinesOfThisBootStampedAheadBeforeTheRoundAreReadOnce) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  std::vector<Exported> fast;
  for (int i = 1; i <= 30; ++i) {
    fast.push_back(smartd_line(now + 3600 * kSecond + i * kSecond, fmt::format("Device: /dev/sdb, {} Currently unreadable (pending) sectors", i)));
  }
  journal.write_exported(fast, "fast", OwnJournalSetup::machine_boot());
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  EXPECT_EQ(events_titled(moments(), kUnreadable), 30u);
  EXPECT_EQ(cron::round(task_).read, 0u);
  send_smartd("Device: /dev/sda, 8 Currently unreadable (pending) sectors");
  journal.sync();
  EXPECT_EQ(cron::round(task_).read, 1u);
  EXPECT_EQ(events_titled(moments(), kUnreadable), 31u);
}

}  // namespace
}  // namespace qel_exec_history::oslog
