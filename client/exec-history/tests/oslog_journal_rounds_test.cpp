// Rounds of the OS-log history over a real journal of the test's own (see
// oslog_own_journal.hpp): what a round writes when entries come again, when
// they differ only by their keys, when there are far too many of them, when
// a channel stays quiet, and when different processes crash.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "oslog/fold.hpp"
#include "oslog_own_journal.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

constexpr std::int64_t kHour = 3600 * kSecond;

Exported postgres_line(std::int64_t usec, std::string message) {
  return {usec, {{"_UID", "105"}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "3"}, {"MESSAGE", std::move(message)}}};
}

// The message each moment was made from: the last line of its details.
std::multiset<std::string> messages(const std::vector<std::vector<std::string>>& rows) {
  std::multiset<std::string> out;
  for (const auto& row : rows) out.insert(row[2].substr(row[2].rfind('\n') + 1));
  return out;
}

// A clock that ran hours ahead and then stepped back: entries of journald's
// boot in a file of systemd-journal-remote carry later wall-clock times than
// journald's own, which come after them in the journal.
TEST_F(OwnJournal, AClockThatSteppedBackWritesEveryEntryOnceOverFiveRounds) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::string boot = OwnJournalSetup::machine_boot();
  const auto write_own = [&](const std::string& n) {
    ASSERT_EQ(sd_journal_send("MESSAGE=EXT4-fs error (device sda1): %s", n.c_str(), "PRIORITY=3", "SYSLOG_IDENTIFIER=kernel", nullptr), 0);
    ASSERT_EQ(as_account(kOrdinary, [&] { return sd_journal_send("MESSAGE=rphost: lost %s", n.c_str(), "PRIORITY=3", nullptr) == 0; }), 0);
    journal.sync();
  };
  const std::int64_t now = now_usec();
  write_own("first");
  journal.write_exported({kernel_line(now + kHour, "3", "EXT4-fs error (device sda1): an hour ahead"),
                          postgres_line(now + 3 * kHour, "FATAL:  three hours ahead")},
                         "fast", boot);
  journal.write_exported({kernel_line(now - 60 * kSecond, "3", "blk_update_request: I/O error, dev sda, sector 2048"),
                          postgres_line(now - 50 * kSecond, "ERROR:  stepped back")},
                         "true", boot);
  task_.sources = system_sources();
  for (int round = 1; round <= 5; ++round) {
    EXPECT_EQ(cron::round(task_).failed_sources, 0u) << round;
    if (round == 3) write_own("second");
  }
  EXPECT_EQ(messages(moments()),
            (std::multiset<std::string>{"EXT4-fs error (device sda1): first", "rphost: lost first", "EXT4-fs error (device sda1): an hour ahead",
                                        "FATAL:  three hours ahead", "blk_update_request: I/O error, dev sda, sector 2048",
                                        "ERROR:  stepped back", "EXT4-fs error (device sda1): second", "rphost: lost second"}));
}

// A file of another boot stamped ahead of the clock (a previous boot with a
// fast clock, a restored machine): the journal orders it after everything
// this boot writes until the clock passes it, so a bookmark on its lines
// would skip every later entry of this boot. Whatever level its last line
// has, each error written after the first round reaches the store once,
// while the file's own wait for the clock to pass them.
class OwnJournalAhead : public OwnJournal, public ::testing::WithParamInterface<const char*> {};

TEST_P(OwnJournalAhead, EveryLaterEntryOfThisBootIsReadOnce) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  std::vector<Exported> ahead;
  for (int i = 1; i <= 5; ++i) {
    ahead.push_back(kernel_line(now + i * 12 * 60 * kSecond, i == 5 ? GetParam() : "6", fmt::format("ata{}: link is slow to respond", i)));
  }
  journal.write_exported(ahead, "restored", "fedcba9876543210fedcba9876543210");
  task_.sources = system_sources();
  ASSERT_EQ(cron::round(task_).failed_sources, 0u);
  std::multiset<std::string> sent;
  const auto send_pair = [&](int n) {
    const std::string kernel = fmt::format("EXT4-fs error (device sda1): pair {}", n);
    const std::string own = fmt::format("rphost: lost pair {}", n);
    ASSERT_EQ(sd_journal_send("MESSAGE=%s", kernel.c_str(), "PRIORITY=3", "SYSLOG_IDENTIFIER=kernel", nullptr), 0);
    ASSERT_EQ(as_account(kOrdinary, [&] { return sd_journal_send("MESSAGE=%s", own.c_str(), "PRIORITY=3", nullptr) == 0; }), 0);
    journal.sync();
    sent.insert(kernel);
    sent.insert(own);
  };
  for (int round = 2, pair = 1; round <= 4; ++round) {
    send_pair(pair++);
    if (round == 3) {
      journal.restart();
      send_pair(pair++);
    }
    EXPECT_EQ(cron::round(task_).failed_sources, 0u) << round;
  }
  std::multiset<std::string> stored;
  for (const auto& message : messages(moments())) {
    if (message.find("pair ") != std::string::npos) stored.insert(message);
  }
  EXPECT_EQ(stored, sent);
  EXPECT_EQ(messages(moments()).count("ata5: link is slow to respond"), 0u);
}

// A store whose bookmarks an older reader left on such a file's last line:
// the round reads the last day again, and what the store holds it drops.
TEST_F(OwnJournal, ABookmarkAheadOfTheClockReadsTheDayAgain) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  journal.write_exported({kernel_line(now - 60 * kSecond, "3", "EXT4-fs error (device sda1): before"),
                          postgres_line(now - 50 * kSecond, "FATAL:  before")},
                         "day");
  task_.sources = system_sources();
  cron::round(task_);
  journal.write_exported({kernel_line(now + kHour, "6", "ata1: link is slow to respond")}, "restored",
                         "fedcba9876543210fedcba9876543210");
  const std::string ahead = OwnJournalSetup::last_cursor();
  ASSERT_NE(ahead.find("b=fedcba9876543210fedcba9876543210"), std::string::npos) << ahead;
  for (const char* key : {"oslog.bookmark.System", "oslog.bookmark.Application"}) ASSERT_TRUE(task_.store->meta_set(key, ahead));
  ASSERT_EQ(sd_journal_send("MESSAGE=EXT4-fs error (device sda1): after", "PRIORITY=3", "SYSLOG_IDENTIFIER=kernel", nullptr), 0);
  journal.sync();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  EXPECT_EQ(messages(moments()), (std::multiset<std::string>{"EXT4-fs error (device sda1): before", "FATAL:  before",
                                                             "EXT4-fs error (device sda1): after"}));
}

// So does the entry time an older store kept as its bookmark.
TEST_F(OwnJournal, ATimeBookmarkAheadOfTheClockReadsTheDayAgain) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  task_.sources = system_sources();
  cron::round(task_);
  journal.write_exported({kernel_line(now - 60 * kSecond, "3", "EXT4-fs error (device sda1): before")}, "day");
  for (const char* key : {"oslog.bookmark.System", "oslog.bookmark.Application"}) {
    ASSERT_TRUE(task_.store->meta_set(key, std::to_string(now + kHour)));
  }
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  EXPECT_EQ(messages(moments()), (std::multiset<std::string>{"EXT4-fs error (device sda1): before"}));
}

INSTANTIATE_TEST_SUITE_P(LastLine, OwnJournalAhead, ::testing::Values("6", "3"),
                         [](const auto& info) { return std::string(info.param) == "6" ? "Informational" : "Error"; });

// A store that lost its bookmarks reads the day again and writes no entry twice.
TEST_F(OwnJournal, AnEntryTheStoreHoldsIsNoSecondMoment) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 600 * kSecond;
  journal.write_exported({kernel_line(t, "3", "EXT4-fs error (device sda1): once"), postgres_line(t + kSecond, "FATAL:  once")}, "day");
  task_.sources = system_sources();
  cron::round(task_);
  ASSERT_EQ(moments().size(), 2u);
  for (const char* key : {"oslog.bookmark.System", "oslog.bookmark.Application"}) ASSERT_TRUE(task_.store->meta_delete(key));
  EXPECT_EQ(cron::round(task_).read, 2u) << "the day read again";
  EXPECT_EQ(moments().size(), 2u);
}

// A 1C base's unique-key violations as PostgreSQL logs them, each line with
// its time and process: the error, the row's key (a bytea), the statement
// with its values, and a deadlock now and then.
std::string postgres_text(int i, std::int64_t usec) {
  std::string stamp = utc_text(usec / kSecond);
  stamp.insert(stamp.size() - 4, fmt::format(".{:03}", (usec / 1000) % 1000));
  const std::string key = fmt::format("{:016x}{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<unsigned>(i + 1), static_cast<unsigned>(i));
  std::string text;
  switch (i % 5) {
    case 0: text = "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\""; break;
    case 1: text = fmt::format("DETAIL:  Key (_idrref)=(\\x{}) already exists.", key); break;
    case 2:
      text = fmt::format("STATEMENT:  INSERT INTO _reference12 (_idrref, _version, _marked, _code, _description) VALUES "
                         "('\\x{}'::bytea, {}, FALSE, '{:09}', 'Номенклатура {}')",
                         key, i, i, i);
      break;
    case 3: text = "ERROR:  deadlock detected"; break;
    default:
      text = fmt::format("DETAIL:  Key (_fld{}_rrref)=({}-{}-4{}-a{}-{}) already exists.", 12, key.substr(0, 8), key.substr(8, 4),
                         key.substr(13, 3), key.substr(17, 3), key.substr(20, 12));
  }
  return fmt::format("{} [{}] {}", stamp, 4000 + i % 300, text);
}

TEST_F(OwnJournal, PostgresLinesThatDifferByTheirKeysFold) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 600 * kSecond;
  std::vector<Exported> lines;
  for (int i = 0; i < 50'000; ++i) {
    const std::int64_t usec = t + std::int64_t{i} * 1200;  // a minute
    lines.push_back(postgres_line(usec, postgres_text(i, usec)));
  }
  journal.write_exported(lines, "keys");
  task_.sources = system_sources();
  cron::round(task_);
  const auto rows = moments();
  EXPECT_LE(rows.size(), 12u);
  std::uint64_t total = 0;
  for (const auto& row : rows) {
    EXPECT_GT(repeats(row[1]), 1u) << row[1];
    total += repeats(row[1]);
  }
  EXPECT_EQ(total, 50'000u);
}

// Errors of as many labels as lines: a step writes its first thousand
// moments and one summary of the rest.
TEST_F(OwnJournal, ARoundWritesABoundedNumberOfMoments) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 600 * kSecond;
  std::vector<Exported> lines;
  for (int i = 0; i < 5'000; ++i) {
    std::string name;
    for (int n = i; name.size() < 4 || n > 0; n /= 26) name += static_cast<char>('a' + n % 26);
    lines.push_back(postgres_line(t + i, fmt::format("ERROR:  relation \"{}\" does not exist", name)));
  }
  journal.write_exported(lines, "labels");
  task_.sources = system_sources();
  cron::round(task_);
  const auto rows = moments();
  ASSERT_EQ(rows.size(), fold::kMaxStepMoments + 1);
  const auto summary = std::ranges::find_if(rows, [](const auto& row) { return row[1].starts_with("Application: ещё "); });
  ASSERT_NE(summary, rows.end());
  EXPECT_EQ((*summary)[1], fmt::format("Application: ещё {} событий сверх {} записей за раунд", 5'000 - fold::kMaxStepMoments, fold::kMaxStepMoments));
  EXPECT_NE((*summary)[2].find("\nЧаще всего:\npostgres: ERROR:  relation \""), std::string::npos) << (*summary)[2];
}

// A password spray of 20,000 role names between repeats of one error, and
// in the middle a PANIC: past the step's bound of moments, a critical line
// still has a moment of its own (an error's gives way to it), and the
// summary names no count above the true one: each role name came once.
TEST_F(OwnJournal, PastTheBoundTheMostSevereKeepTheirMomentsAndTheSummaryCountsTrue) {
  QEL_IN_OWN_JOURNAL(journal);
  constexpr int kUsers = 20'000;
  const std::int64_t t = now_usec() - 600 * kSecond;
  const std::string panic = "PANIC:  could not write to file \"pg_wal/xlogtemp.4242\": No space left on device";
  ASSERT_TRUE(journal.write_generated(
      2 * kUsers + 1,
      [&, line = Exported{}](std::size_t i) mutable -> const Exported& {
        const std::int64_t usec = t + static_cast<std::int64_t>(i) * 10;
        if (i == kUsers) {
          line = {usec, {{"_UID", "105"}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "2"}, {"MESSAGE", panic}}};
        } else if (i % 2 == 0) {
          std::string role;
          for (std::size_t n = i / 2; role.size() < 4 || n > 0; n /= 26) role += static_cast<char>('a' + n % 26);
          line = postgres_line(usec, fmt::format("FATAL:  role \"{}\" does not exist", role));
        } else {
          line = postgres_line(usec, "ERROR:  deadlock detected");
        }
        return line;
      },
      "spray"));
  task_.sources = system_sources();
  cron::round(task_);
  const auto rows = moments();
  EXPECT_LE(rows.size(), fold::kMaxStepMoments + 1);
  const auto critical = std::ranges::find_if(rows, [&](const auto& row) { return row[1] == "postgres: Не удалось записать файл"; });
  ASSERT_NE(critical, rows.end());
  EXPECT_EQ((*critical)[0], "critical");
  const auto summary = std::ranges::find_if(rows, [](const auto& row) { return row[1].starts_with("Application: ещё "); });
  ASSERT_NE(summary, rows.end());
  const std::string& details = (*summary)[2];
  const std::size_t named = details.find("\nЧаще всего:\n");
  ASSERT_NE(named, std::string::npos) << details;
  std::istringstream lines(details.substr(named + std::string_view("\nЧаще всего:\n").size()));
  int seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    const std::size_t dash = line.rfind(" — ");
    ASSERT_NE(dash, std::string::npos) << line;
    std::string count = line.substr(dash + std::string_view(" — ").size());
    if (count.starts_with("не меньше ")) count = count.substr(std::string_view("не меньше ").size());
    const std::uint64_t truth = line.find("deadlock detected") != std::string::npos ? kUsers : 1;
    EXPECT_LE(std::stoull(count), truth) << line;
  }
  EXPECT_GT(seen, 0) << details;
}

// Lines that differ only by the name of what they are about: two tables,
// bases, hosts, constraints, disks, partitions, hung processes. Each name
// is an incident of its own, 6 lines each, and no moment of one names the
// other.
struct NamedPair {
  const char* name;
  bool kernel;
  std::string first;
  std::string second;
};

class OwnJournalNames : public OwnJournal, public ::testing::WithParamInterface<NamedPair> {};

TEST_P(OwnJournalNames, EachNameIsAnIncidentOfItsOwn) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 600 * kSecond;
  const auto& pair = GetParam();
  std::vector<Exported> lines;
  for (int i = 0; i < 12; ++i) {
    // Apart enough that no two lines are one kernel report.
    const std::int64_t usec = t + i * kSecond;
    std::string text = fmt::format(fmt::runtime(i % 2 == 0 ? pair.first : pair.second), 2048 + 8 * i);
    lines.push_back(pair.kernel ? kernel_line(usec, "3", std::move(text)) : postgres_line(usec, std::move(text)));
  }
  journal.write_exported(lines, "names");
  task_.sources = system_sources();
  cron::round(task_);
  const auto rows = moments();
  ASSERT_EQ(rows.size(), 12u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(repeats(rows[i][1]), 1u) << rows[i][1];
    EXPECT_EQ(rows[i][2].substr(rows[i][2].rfind('\n') + 1), fmt::format(fmt::runtime(i % 2 == 0 ? pair.first : pair.second), 2048 + 8 * i));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, OwnJournalNames,
    ::testing::Values(
        NamedPair{"Relations", false, "ERROR:  relation \"_inforg1234\" does not exist at character {}",
                  "ERROR:  relation \"_document235\" does not exist at character {}"},
        NamedPair{"Bases", false, "FATAL:  database \"accounting2023\" does not exist ({})",
                  "FATAL:  database \"payroll2024\" does not exist ({})"},
        NamedPair{"Servers", false, "FATAL:  could not connect to the primary server: connection to server pgmaster01 port {} failed",
                  "FATAL:  could not connect to the primary server: connection to server pgreplica02 port {} failed"},
        NamedPair{"Constraints", false,
                  "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\" ({})",
                  "ERROR:  duplicate key value violates unique constraint \"_document235_bynumber\" ({})"},
        NamedPair{"Devices", true, "blk_update_request: I/O error, dev sda, sector {} op 0x0:(READ) flags 0x0 phys_seg 1 prio class 0",
                  "blk_update_request: I/O error, dev sdb, sector {} op 0x0:(READ) flags 0x0 phys_seg 1 prio class 0"},
        NamedPair{"Partitions", true, "EXT4-fs error (device sda1): ext4_find_entry:1455: inode #{}: comm rphost: reading directory lblock 0",
                  "EXT4-fs error (device sdb1): ext4_find_entry:1455: inode #{}: comm rphost: reading directory lblock 0"},
        NamedPair{"HungTasks", true, "INFO: task rphost:{} blocked for more than 120 seconds.",
                  "INFO: task postgres:{} blocked for more than 120 seconds."}),
    [](const auto& info) { return std::string(info.param.name); });

// Informational lines of both channels after a kept warning: each channel's
// bookmark moves to the journal's last entry, so the next round reads none.
TEST_F(OwnJournal, AQuietChannelIsNotReadAgain) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 600 * kSecond;
  std::vector<Exported> lines = {kernel_line(t, "3", "EXT4-fs error (device sda1): before the quiet")};
  for (int i = 1; i <= 20'000; ++i) {
    lines.push_back({t + i, {{"_UID", i % 2 == 0 ? "0" : "105"}, {"SYSLOG_IDENTIFIER", i % 2 == 0 ? "cron" : "postgres"},
                             {"PRIORITY", "6"}, {"MESSAGE", fmt::format("session {} opened", i)}}});
  }
  journal.write_exported(lines, "quiet");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).written, 1u);
  const std::string last = OwnJournalSetup::last_cursor();
  ASSERT_FALSE(last.empty());
  for (const char* key : {"oslog.bookmark.System", "oslog.bookmark.Application"}) {
    const auto bookmark = task_.store->meta_get(key);
    ASSERT_TRUE(bookmark && *bookmark) << key;
    EXPECT_EQ(**bookmark, last) << key;
  }
  EXPECT_EQ(cron::round(task_).read, 0u);
}

// rphost crashes again and again, then rmngr once: two incidents.
TEST_F(OwnJournal, CrashesOfDifferentProcessesFoldApart) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 900 * kSecond;
  std::vector<Exported> lines;
  for (int i = 0; i < 120; ++i) {
    lines.push_back(kernel_line(t + i * 2 * kSecond, "6",
                                fmt::format("rphost[{}]: segfault at 0 ip 00007f1c2a4b5c6d sp 00007ffd1e2f3a40 error 4 in libc.so.6[7f1c2a400000+155000]",
                                            10000 + i)));
  }
  lines.push_back(kernel_line(t + 360 * kSecond, "6",
                              "traps: rmngr[4343] general protection fault ip:7f1c2a4b5c6d sp:7ffd1e2f3a40 error:0 in libc.so.6[7f1c2a400000+155000]"));
  journal.write_exported(lines, "crashes");
  task_.sources = system_sources();
  cron::round(task_);
  const auto rows = moments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "kernel: Процесс сервера 1С упал с нарушением памяти — повторилось 120 раз");
  EXPECT_NE(rows[0][2].find("\nПроцесс: rphost\n"), std::string::npos) << rows[0][2];
  EXPECT_EQ(rows[1][1], "kernel: Процесс сервера 1С упал с нарушением памяти");
  EXPECT_NE(rows[1][2].find("rmngr[4343] general protection fault"), std::string::npos) << rows[1][2];
}

}  // namespace
}  // namespace qel_exec_history::oslog
