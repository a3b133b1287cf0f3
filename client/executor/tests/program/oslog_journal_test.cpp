// qel-executor --collector over a journal of the test's own (see
// own_journald.hpp), its OS-log rounds starting at once and a second apart:
// the journal scenes of oslog_scenes.hpp, written before the program starts,
// and three of its rounds over each.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collector_folder.hpp"
#include "oslog_scenes.hpp"
#include "oslog_whole_scenes.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::main {
namespace {

namespace fs = std::filesystem;
namespace process = qel_platform::process;
using namespace qel_exec_history::oslog::own_journal;

using Rows = std::vector<std::vector<std::string>>;

// The collector over a data folder of its own.
class OslogCollector {
 public:
  OslogCollector() {
    fs::create_directories(dir_.path() / "local" / "com.qel.desktop");
    auto environment = testing::collector_environment(dir_.path());
    environment["QEL_TEST_OSLOG_FIRST_DELAY_S"] = "0";
    environment["QEL_TEST_OSLOG_INTERVAL_S"] = "1";
    child_ = testing::spawn_collector(environment);
  }

  ~OslogCollector() {
    if (!child_) return;
    child_->kill();
    (void)child_->wait();
  }

  OslogCollector(const OslogCollector&) = delete;
  OslogCollector& operator=(const OslogCollector&) = delete;

  // The moments each of the next `count` rounds wrote, as its log line
  // counts them; fewer when the program's log ends first.
  std::vector<std::uint64_t> rounds(std::size_t count) {
    std::vector<std::uint64_t> written;
    while (child_ && written.size() < count) {
      auto line = child_->read_stderr_line();
      if (!line || !*line) break;
      log_ += **line + "\n";
      const std::string& text = **line;
      const auto at = text.find(" written=");
      if (text.find("oslog round finished") == std::string::npos || at == std::string::npos) continue;
      std::uint64_t n = 0;
      std::from_chars(text.data() + at + 9, text.data() + text.size(), n);
      written.push_back(n);
    }
    return written;
  }

  const std::string& log() const { return log_; }

  // The OS-log moments, `first` (a column) before the title and the details, in time order.
  Rows moments(const std::string& first) const {
    return oslog_moment_rows(dir_.path() / "local" / "com.qel.desktop" / "metrics.sqlite", first);
  }

 private:
  qel_platform::testing::TempDir dir_{"qel-executor-oslog-"};
  std::optional<process::Child> child_;
  std::string log_;
};

// A scene: the entries it writes (the machine's time given), and what the
// moments after three rounds show.
struct OslogScene {
  const char* name;
  std::function<void(OwnJournalSetup&, std::int64_t)> write;
  std::function<void(const OslogCollector&, std::int64_t)> check;
};

class CollectorOslog : public ::testing::TestWithParam<OslogScene> {};

// The first round reads the scene; the two after it add nothing.
TEST_P(CollectorOslog, ARoundReadsTheSceneAndTheNextTwoAddNothing) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  GetParam().write(journal, now);
  OslogCollector collector;
  const auto written = collector.rounds(3);
  ASSERT_EQ(written.size(), 3u) << collector.log();
  EXPECT_GT(written[0], 0u) << collector.log();
  EXPECT_EQ(written[1], 0u) << collector.log();
  EXPECT_EQ(written[2], 0u) << collector.log();
  GetParam().check(collector, now);
}

// A run of errors stamped an hour ahead, then the clock stepped back and the
// true-time incidents: each of these in its own time, the run counted once.
OslogScene ahead_run(const char* name, std::size_t lines, std::size_t chars, std::size_t texts) {
  return {name,
          [=](OwnJournalSetup& journal, std::int64_t now) {
            ASSERT_TRUE(journal.write_generated(
                lines, [&, line = Exported{}](std::size_t i) mutable -> const Exported& { return line = ahead_line(now, i, chars, texts); },
                "fast"));
            journal.write_exported(after_the_step(now).entries, "true");
          },
          [=](const OslogCollector& collector, std::int64_t now) {
            expect_each_in_its_time(collector.moments("ts"), after_the_step(now), now, lines, texts);
          }};
}

// PostgreSQL's messages that come whole, more of them than a round holds
// open: none says lines may be missing.
OslogScene whole_messages(const char* name, const std::function<WholeScene()>& make) {
  return {name,
          [=](OwnJournalSetup& journal, std::int64_t now) {
            journal.write_exported(pg_entries(make().lines, now - 600 * kSecond), "whole");
          },
          [=](const OslogCollector& collector, std::int64_t) { expect_whole_messages(collector.moments("ts"), make()); }};
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, CollectorOslog,
    ::testing::Values(ahead_run("AheadRunOfLongTexts", 1'200, 4'000, 1), ahead_run("AheadRunOfShortLines", 50'000, 0, 3),
                      OslogScene{"MessagesWhoseLinesCameLate",
                                 [](OwnJournalSetup& journal, std::int64_t now) {
                                   journal.write_exported(pg_entries(heads_before_their_lines().lines, now - 600 * kSecond), "late");
                                 },
                                 [](const OslogCollector& collector, std::int64_t) {
                                   expect_late_lines_counted(collector.moments("ts"), heads_before_their_lines());
                                 }},
                      whole_messages("WholeMessagesOfACrash", whole_messages_of_a_crash),
                      whole_messages("ADeadlockThenFailedLogins", a_deadlock_then_failed_logins),
                      whole_messages("ThreeProcessesOfEachLongMessage", repeats_of_long_messages),
                      OslogScene{"AStatementsBareLinesWithoutNumbers",
                                 [](OwnJournalSetup& journal, std::int64_t now) {
                                   journal.write_exported(pg_entries(statement_message(4242, 0, 30), now - 300 * kSecond), "statement");
                                 },
                                 [](const OslogCollector& collector, std::int64_t) {
                                   // One error moment of all its lines, the hint among them.
                                   const auto rows = collector.moments("level");
                                   ASSERT_EQ(rows.size(), 1u) << rows.back()[1];
                                   EXPECT_EQ(rows[0][0], "error");
                                   const auto lines = statement_message(4242, 0, 30);
                                   expect_lines_or_their_count(rows[0][2], lines, lines.size(), false);
                                 }},
                      OslogScene{"PostgresInCapitals",
                                 [](OwnJournalSetup& journal, std::int64_t now) {
                                   journal.write_exported(pg_entries(pg_server(100), now - 300 * kSecond, "PostgreSQL"), "postgres");
                                 },
                                 [](const OslogCollector& collector, std::int64_t) {
                                   expect_moments(collector.moments("level"), pg_server_moments("PostgreSQL"));
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_executor::main
