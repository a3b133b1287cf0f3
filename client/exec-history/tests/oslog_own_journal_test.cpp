// The OS-log history over a real systemd journal of the test's own: Debian's
// journald runs as a plain process in a mount namespace of the test (a tmpfs
// over /run/systemd and /run/log, a folder of the test on /var/log/journal,
// a journald.conf of its own), takes entries through its socket, and
// systemd-journal-remote writes the kernel's lines, the old ones and those
// of a clock that was wrong. Accounts in and out of the group
// systemd-journal are forked children. Needs root and the packages systemd
// and systemd-journal-remote; by hand:
//   sudo build/ci/client/exec-history/qel_exec_history_tests --gtest_filter='*OwnJournal*'
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "oslog_fixture.hpp"
#include "oslog_scenes.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

// A kernel report as the kernel writes it: an rphost segfault at
// information level, and an out-of-memory kill of 78 lines.
std::vector<Exported> kernel_reports(std::int64_t at) {
  std::vector<Exported> out;
  const auto line = [&](const char* priority, std::string message) {
    out.push_back({at + static_cast<std::int64_t>(out.size()),
                   {{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", priority}, {"MESSAGE", message}}});
  };
  line("6", "rphost[10074]: segfault at 0 ip 00007f1c2a4b5c6d sp 00007ffd1e2f3a40 error 4 in libc.so.6[7f1c2a400000+155000]");
  at += 30 * kSecond;
  line("4", "rphost invoked oom-killer: gfp_mask=0x140cca(GFP_HIGHUSER_MOVABLE|__GFP_COMP), order=0, oom_score_adj=0");
  line("4", "CPU: 2 PID: 4242 Comm: rphost Not tainted 6.1.0-18-amd64 #1  Debian 6.1.76-1");
  line("4", "Call Trace:");
  for (int i = 0; i < 24; ++i) line("4", "  frame_" + std::to_string(i) + "+0x10/0x200");
  for (int i = 0; i < 50; ++i) line("6", "Node 0 Normal free:" + std::to_string(1000 + i) + "kB");
  line("3", "Out of memory: Killed process 4242 (rphost) total-vm:8123456kB, anon-rss:7000000kB");
  return out;
}

TEST_F(OwnJournal, KernelReportsBecomeOneExplainedMomentEach) {
  QEL_IN_OWN_JOURNAL(journal);
  const auto reports = kernel_reports(now_usec() - 120 * kSecond);
  ASSERT_EQ(reports.size(), 79u) << "the segfault line and the 78 of the kill";
  journal.write_exported(reports, "kernel");
  task_.sources = system_sources();
  ASSERT_EQ(task_.sources.size(), 2u);
  cron::round(task_);
  const auto rows = moments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "error");
  EXPECT_EQ(rows[0][1], "kernel: Процесс сервера 1С упал с нарушением памяти");
  EXPECT_NE(rows[0][2].find("\nЖурнал: System, запись "), std::string::npos) << rows[0][2];
  EXPECT_EQ(rows[1][1], "kernel: Нехватка памяти: ядро убило процесс сервера 1С");
  EXPECT_NE(rows[1][2].find("Другие строки отчёта ядра (27):"), std::string::npos) << rows[1][2];
}

TEST_F(OwnJournal, AFreshStoreOverManyOldWarningsWritesTodaysMomentsFirst) {
  QEL_IN_OWN_JOURNAL(journal);
  std::vector<Exported> old;
  const std::int64_t two_days_ago = now_usec() - 2 * 86400 * kSecond;
  for (int i = 0; i < 25'000; ++i) {
    old.push_back({two_days_ago + i, {{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", "3"},
                                      {"MESSAGE", "EXT4-fs error (device sda1): old " + std::to_string(i)}}});
  }
  journal.write_exported(old, "old");
  ASSERT_EQ(sd_journal_send("MESSAGE=%s: Failed with result 'signal'.", std::string(kTemplateUnit).c_str(), "PRIORITY=4",
                            "SYSLOG_IDENTIFIER=systemd", "UNIT=%s", std::string(kTemplateUnit).c_str(), nullptr),
            0);
  journal.sync();
  task_.sources = system_sources();
  cron::round(task_);
  const auto rows = moments();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "systemd: Служба сервера 1С завершилась с ошибкой");
  // The template unit keeps its name in the details, and the log mask keeps it too.
  const std::string unit_line = "\nЮнит: " + std::string(kTemplateUnit) + "\n";
  EXPECT_NE(rows[0][2].find(unit_line), std::string::npos) << rows[0][2];
  EXPECT_NE(qel_observability::log_mask::mask_message(rows[0][2]).find(unit_line), std::string::npos);
}


TEST_F(OwnJournal, AnAccountOutsideTheGroupsIsWarnedOnceAndStillReads) {
  QEL_IN_OWN_JOURNAL(journal);
  ASSERT_EQ(sd_journal_send("MESSAGE=disk trouble", "PRIORITY=2", "SYSLOG_IDENTIFIER=kernel", nullptr), 0);
  journal.sync();
  EXPECT_TRUE(qel_platform::event_log::system_journal_readable()) << "root reads it";
  // The account's own store, where its round leaves the status the window shows.
  const testing::TempDir own_dir("qel-own-journal-nobody-");
  const fs::path& own = own_dir.path();
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  task_.store_path = own / "metrics.sqlite";
  const int code = as_account(kNobody, [this] {
    qel_observability::testing::ScopedCapture log;
    auto sources = system_sources();
    const auto warnings = log->with_target("qel::oslog");
    if (sources.size() != 2 || sources[0]->complete() || warnings.size() != 1) return false;
    const auto& w = warnings[0];
    if (w.level != qel_observability::Level::Warn || w.field_text("groups") != "systemd-journal, adm" ||
        w.field_text("command") != "sudo usermod -aG systemd-journal nobody") {
      return false;
    }
    task_.sources = std::move(sources);
    return cron::round(task_).failed_sources == 0;
  });
  EXPECT_EQ(code, 0) << "as nobody: one WARN naming the groups and the command, the sources marked, both channels read";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((own / "metrics.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'oslog.system_journal'", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "unreadable");
  sqlite3_finalize(st);
  sqlite3_close(db);
}



// A boot three hours fast, then stepped back: the entries after the step
// come after the fast one in the journal, though their times are earlier.
// The boot is not the running one, whose clock would place the fast entry
// before the round.
TEST_F(OwnJournal, EntriesAfterTheClockSteppedBackAreRead) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  journal.write_exported({kernel_line(now + 3 * 3600 * kSecond, "3", "EXT4-fs error (device sda1): before the step")}, "fast");
  task_.sources = system_sources();
  cron::round(task_);
  ASSERT_EQ(moments().size(), 0u) << "the entry stamped ahead waits while nothing of the round's time follows it";
  journal.write_exported({kernel_line(now - 60 * kSecond, "3", "blk_update_request: I/O error, dev sda, sector 2048"),
                          kernel_line(now - 50 * kSecond, "2", "EXT4-fs (sda1): Remounting filesystem read-only"),
                          manager_line(now - 40 * kSecond, "3", "srv1cv83.service",
                                       "Failed to start srv1cv83.service - 1C:Enterprise 8.3 Server Agent.")},
                         "true");
  // The entry stamped ahead is read again, and goes with those after it.
  EXPECT_EQ(cron::round(task_).read, 4u);
  std::vector<std::string> titles;
  for (const auto& row : moments()) titles.push_back(row[1]);
  EXPECT_EQ(titles, (std::vector<std::string>{"kernel: Ошибка ввода-вывода диска",
                                              "kernel: Файловая система переведена в режим только чтения",
                                              "systemd: Сервер 1С не запустился", "kernel: Ошибка файловой системы ext4"}));
}

// A boot three hours fast fails its 1C server, chrony steps the clock back,
// and at the true time the server dumps core, a disk fails and its file
// system goes read-only: each of these is a moment of its own time, and the
// failure stamped ahead, stored with them, holds none of them.
TEST_F(OwnJournal, AfterTheClockSteppedBackEachEntryIsAMomentOfItsOwnTime) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::string boot = OwnJournalSetup::machine_boot();
  const std::string unit = "srv1cv83.service";
  const std::int64_t now = now_usec();
  journal.write_exported({manager_line(now + 3 * 3600 * kSecond, "4", unit, unit + ": Failed with result 'exit-code'.")}, "fast", boot);
  task_.sources = system_sources();
  cron::round(task_);
  const std::int64_t t = now - 60 * kSecond;
  const std::vector<std::pair<std::int64_t, std::string>> at_true_time = {
      {t + 100'000, unit + ": Failed with result 'core-dump'."},
      {t + 200'000, "blk_update_request: I/O error, dev sda, sector 2048"},
      {t + 300'000, "EXT4-fs (sda1): Remounting filesystem read-only"}};
  journal.write_exported({{t, {{"_UID", "104"}, {"SYSLOG_IDENTIFIER", "chronyd"}, {"PRIORITY", "4"},
                               {"MESSAGE", "System clock was stepped by -10800.000231 seconds"}}},
                          manager_line(at_true_time[0].first, "4", unit, at_true_time[0].second),
                          kernel_line(at_true_time[1].first, "3", at_true_time[1].second),
                          kernel_line(at_true_time[2].first, "2", at_true_time[2].second)},
                         "true", boot);
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  const auto rows = stamped_moments();
  const auto holding = [&](const std::string& text) {
    return std::ranges::find_if(rows, [&](const auto& row) { return row[2].ends_with("\n" + text); });
  };
  const auto ahead = holding(unit + ": Failed with result 'exit-code'.");
  ASSERT_NE(ahead, rows.end()) << "the failure stamped ahead is stored once the clock stepped back";
  for (const auto& [usec, text] : at_true_time) {
    const auto own = holding(text);
    ASSERT_NE(own, rows.end()) << text;
    EXPECT_LE(std::abs(std::stoll((*own)[0]) - usec / kSecond), 1) << text;
    EXPECT_EQ((*ahead)[2].find(text), std::string::npos) << (*ahead)[2];
  }
}

// A service's errors stamped an hour ahead, far more of them than a round
// writes moments, then the clock steps back and at the true time a disk
// fails, its file system goes read-only, the 1C server fails to start and
// the service errs again: each of these keeps a moment of its own time, and
// the errors stamped ahead fold among themselves.
TEST_F(OwnJournal, AFloodStampedAheadLeavesTheTrueTimeIncidentsTheirMoments) {
  QEL_IN_OWN_JOURNAL(journal);
  constexpr int kAhead = 1'200;
  const std::int64_t now = now_usec();
  const auto service_line = [](std::int64_t usec, int attempt) -> Exported {
    return {usec, {{"_UID", "0"}, {"SYSLOG_IDENTIFIER", "backupd"}, {"PRIORITY", "3"},
                   {"MESSAGE", fmt::format("backup of /var/lib/1c failed: attempt {}", attempt)}}};
  };
  std::vector<Exported> lines;
  for (int i = 1; i <= kAhead; ++i) lines.push_back(service_line(now + 3600 * kSecond + i * 1000, i));
  const std::int64_t t = now - 60 * kSecond;
  lines.push_back({t, {{"_UID", "0"}, {"SYSLOG_IDENTIFIER", "chronyd"}, {"PRIORITY", "4"},
                       {"MESSAGE", "System clock was stepped by -3600.000231 seconds"}}});
  const std::vector<std::pair<std::int64_t, std::string>> at_true_time = {
      {t + 1 * kSecond, "blk_update_request: I/O error, dev sda, sector 2048"},
      {t + 2 * kSecond, "EXT4-fs (sda1): Remounting filesystem read-only"},
      {t + 3 * kSecond, "Failed to start srv1cv83.service - 1C:Enterprise 8.3 Server Agent."},
      {t + 4 * kSecond, fmt::format("backup of /var/lib/1c failed: attempt {}", kAhead + 1)}};
  lines.push_back(kernel_line(at_true_time[0].first, "3", at_true_time[0].second));
  lines.push_back(kernel_line(at_true_time[1].first, "2", at_true_time[1].second));
  lines.push_back(manager_line(at_true_time[2].first, "3", "srv1cv83.service", at_true_time[2].second));
  lines.push_back(service_line(at_true_time[3].first, kAhead + 1));
  journal.write_exported(lines, "flood", OwnJournalSetup::machine_boot());
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  expect_each_in_its_time(stamped_moments(), {.incidents = at_true_time}, now, kAhead, 1);
}

// A store of the time bookmarks goes on after its time, and keeps a cursor from then on.
TEST_F(OwnJournal, ATimeBookmarkMovesToACursorWithoutReadingTwice) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 600 * kSecond;
  journal.write_exported({kernel_line(t, "3", "EXT4-fs error (device sda1): read before"),
                          kernel_line(t + kSecond, "3", "EXT4-fs error (device sda1): new")},
                         "old");
  task_.store.emplace(qel_metrics_store::MetricsStore::open(task_.store_path, {}, task_.clock).value());
  ASSERT_TRUE(task_.store->meta_set("oslog.bookmark.System", std::to_string(t)).has_value());
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).read, 1u);
  const auto bookmark = task_.store->meta_get("oslog.bookmark.System");
  ASSERT_TRUE(bookmark && *bookmark);
  EXPECT_TRUE((*bookmark)->starts_with("s=")) << **bookmark;
  EXPECT_EQ(cron::round(task_).read, 0u);
}

// What happens to the journal between two rounds of an account in the
// group systemd-journal that has read everything.
struct BetweenRounds {
  const char* name;
  std::function<void(OwnJournalSetup&)> happen;
  bool stays_in_group;
};

class OwnJournalBetweenRounds : public OwnJournal, public ::testing::WithParamInterface<BetweenRounds> {};

TEST_P(OwnJournalBetweenRounds, NothingIsReadTwiceAndNothingIsCleared) {
  QEL_IN_OWN_JOURNAL(journal);
  const testing::TempDir own_dir("qel-own-journal-rounds-");
  ASSERT_EQ(::chown(own_dir.path().c_str(), kOrdinary, kOrdinary), 0);
  task_.store_path = own_dir.path() / "metrics.sqlite";
  const auto write = [&](const std::string& n) {
    ASSERT_EQ(sd_journal_send("MESSAGE=EXT4-fs error (device sda1): %s", n.c_str(), "PRIORITY=3", "SYSLOG_IDENTIFIER=kernel", nullptr), 0);
    ASSERT_EQ(as_account(kOrdinary, [&] { return sd_journal_send("MESSAGE=rphost: lost %s", n.c_str(), "PRIORITY=3", nullptr) == 0; }), 0);
    journal.sync();
  };
  // A round as the account: no failed source, no word of a cleared channel.
  const auto round = [&](bool in_group) {
    return as_account(kOrdinary, 
        [&] {
          qel_observability::testing::ScopedCapture log;
          task_.sources = system_sources();
          return cron::round(task_).failed_sources == 0 &&
                 !log->contains(qel_observability::Level::Warn, "qel::oslog", "oslog: channel was cleared; reading it again from the last day");
        },
        in_group ? std::vector<gid_t>{journal_group()} : std::vector<gid_t>{});
  };
  write("first");
  ASSERT_EQ(round(true), 0);
  GetParam().happen(journal);
  EXPECT_EQ(round(GetParam().stays_in_group), 0);
  write("second");
  EXPECT_EQ(round(GetParam().stays_in_group), 0);

  task_.store_path = own_dir.path() / "metrics.sqlite";
  std::vector<std::string> lines;
  for (const auto& row : moments()) lines.push_back(row[2].substr(row[2].rfind('\n') + 1));
  std::vector<std::string> wanted = {"EXT4-fs error (device sda1): first", "rphost: lost first", "rphost: lost second"};
  if (GetParam().stays_in_group) wanted.push_back("EXT4-fs error (device sda1): second");
  std::ranges::sort(lines);
  std::ranges::sort(wanted);
  EXPECT_EQ(lines, wanted);
  EXPECT_TRUE(all_different(record_ids(moments())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnJournalBetweenRounds,
    ::testing::Values(
        BetweenRounds{"Vacuum", [](OwnJournalSetup&) { ASSERT_EQ(std::system("journalctl --rotate --vacuum-size=1 > /dev/null 2>&1"), 0); },
                      true},
        BetweenRounds{"CorruptedActiveFile", [](OwnJournalSetup& journal) { journal.corrupt_active_file(); }, true},
        BetweenRounds{"AccountLeavesTheGroup", [](OwnJournalSetup&) {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An account first reads only its own entries; once in the group it reads the
// day's entries of the others, and its own ones are not read again.
TEST_F(OwnJournal, AnAccountThatJoinsTheGroupReadsTheDayOfOthersOnce) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 2 * 3600 * kSecond;
  journal.write_exported(
      {{t, {{"_UID", "998"}, {"_COMM", "ragent"}, {"_SYSTEMD_UNIT", std::string(kTemplateUnit)}, {"PRIORITY", "3"},
            {"MESSAGE", "ragent: cluster manager is not available"}}},
       {t + kSecond, {{"_UID", "105"}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "3"}, {"MESSAGE", "ERROR:  deadlock detected"}}},
       {t + 2 * kSecond, {{"_UID", "104"}, {"SYSLOG_IDENTIFIER", "chronyd"}, {"PRIORITY", "4"}, {"MESSAGE", "System clock wrong by 3.2 seconds"}}}},
      "others");
  const testing::TempDir own_dir("qel-own-journal-joins-");
  ASSERT_EQ(::chown(own_dir.path().c_str(), kOrdinary, kOrdinary), 0);
  task_.store_path = own_dir.path() / "metrics.sqlite";
  ASSERT_EQ(as_account(kOrdinary, [] { return sd_journal_send("MESSAGE=rphost: own failure", "PRIORITY=3", nullptr) == 0; }), 0);
  journal.sync();
  const auto round = [&](std::vector<gid_t> groups) {
    return as_account(kOrdinary, 
        [&] {
          task_.sources = system_sources();
          return cron::round(task_).failed_sources == 0;
        },
        std::move(groups));
  };
  ASSERT_EQ(round({}), 0);
  EXPECT_EQ(moments().size(), 1u) << "its own entry";
  ASSERT_EQ(round({journal_group()}), 0);
  ASSERT_EQ(round({journal_group()}), 0);
  std::vector<std::string> lines;
  for (const auto& row : moments()) lines.push_back(row[2].substr(row[2].rfind('\n') + 1));
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"ERROR:  deadlock detected", "System clock wrong by 3.2 seconds",
                                             "ragent: cluster manager is not available", "rphost: own failure"}));
  EXPECT_TRUE(all_different(record_ids(moments())));
}

// PostgreSQL's lines begin with their time and process id; a burst of them
// folds, and the lines after the burst are moments of the same round.
TEST_F(OwnJournal, ABurstOfTimeStampedWarningsFoldsAndHoldsNothingBack) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 3 * 3600 * kSecond;
  std::vector<Exported> burst;
  for (int i = 0; i < 25'000; ++i) {
    const std::int64_t usec = t + std::int64_t{i} * 400'000;
    std::string stamp = utc_text(usec / kSecond);  // "%m": "2026-12-28 20:00:00.400 UTC"
    stamp.insert(stamp.size() - 4, fmt::format(".{:03}", (usec / 1000) % 1000));
    burst.push_back({usec, {{"_UID", "105"}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "4"},
                            {"MESSAGE", fmt::format("{} [{}] WARNING:  there is no transaction in progress", stamp, 4000 + i % 700)}}});
  }
  burst.push_back({now_usec() - 60 * kSecond, {{"_UID", "105"}, {"SYSLOG_IDENTIFIER", "postgres"}, {"PRIORITY", "3"},
                   {"MESSAGE", "FATAL:  remaining connection slots are reserved for non-replication superuser connections"}}});
  journal.write_exported(burst, "burst");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  const auto rows = moments();
  const auto warnings = std::ranges::count_if(rows, [](const auto& row) { return row[1].find("WARNING") != std::string::npos; });
  EXPECT_GE(warnings, 1);
  EXPECT_LE(warnings, 11);
  EXPECT_TRUE(std::ranges::any_of(rows, [](const auto& row) { return row[1] == "postgres: Исчерпаны подключения PostgreSQL"; }));
}

// Lines written close together, as one case each: the offset from the
// first line in microseconds, and the lines as the kernel or the service
// manager writes them.
struct LineSpec {
  std::int64_t offset;
  const char* priority;
  std::string message;
  bool from_manager = false;
};

struct CloseLines {
  const char* name;
  std::vector<LineSpec> lines;
  std::vector<WantedMoment> moments;
};

std::vector<LineSpec> oom_lines(std::int64_t at, int pid) {
  std::vector<LineSpec> out = {
      {at, "4", "rphost invoked oom-killer: gfp_mask=0x140cca(GFP_HIGHUSER_MOVABLE|__GFP_COMP), order=0, oom_score_adj=0"},
      {at + 10, "4", fmt::format("CPU: 2 PID: {} Comm: rphost Not tainted 6.1.0-18-amd64 #1  Debian 6.1.76-1", pid)},
      {at + 20, "4", "Call Trace:"}};
  for (int i = 0; i < 20; ++i) out.push_back({at + 30 + i, "4", fmt::format("  frame_{}+0x10/0x200", i)});
  out.push_back({at + 900, "3", fmt::format("Out of memory: Killed process {} (rphost) total-vm:8123456kB, anon-rss:7000000kB", pid)});
  return out;
}

std::vector<LineSpec> joined(std::vector<LineSpec> a, const std::vector<LineSpec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr const char* kOom = "kernel: Нехватка памяти: ядро убило процесс сервера 1С";
constexpr const char* kCrash = "kernel: Процесс сервера 1С упал с нарушением памяти";

class OwnJournalCloseLines : public OwnJournal, public ::testing::WithParamInterface<CloseLines> {};

TEST_P(OwnJournalCloseLines, EachIncidentIsOneMoment) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t t = now_usec() - 300 * kSecond;
  std::vector<Exported> lines;
  for (const auto& l : GetParam().lines) {
    lines.push_back(l.from_manager ? manager_line(t + l.offset, l.priority, std::string(kTemplateUnit), std::string(kTemplateUnit) + ": " + l.message)
                                   : kernel_line(t + l.offset, l.priority, l.message));
  }
  journal.write_exported(lines, "close");
  task_.sources = system_sources();
  EXPECT_EQ(cron::round(task_).failed_sources, 0u);
  expect_moments(moments(), GetParam().moments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnJournalCloseLines,
    ::testing::Values(
        CloseLines{"TwoOomKillsFourTenthsApart",
                   joined(oom_lines(0, 4242), oom_lines(400'000, 4243)),
                   {{"error", kOom, "PID: 4242 Comm", "PID: 4243"}, {"error", kOom, "PID: 4243 Comm", "PID: 4242"}}},
        CloseLines{"SegfaultThenDataLoss",
                   {{0, "6", "rphost[10074]: segfault at 0 ip 00007f1c2a4b5c6d sp 00007ffd1e2f3a40 error 4 in libc.so.6[7f1c2a400000+155000]"},
                    {600'000, "2", "EXT4-fs (sda1): This should not happen!! Data will be lost"}},
                   {{"error", kCrash, "segfault at 0", "Data will be lost"},
                    {"critical", "kernel: EXT4-fs (sda1): This should not happen!! Data will be lost", "Data will be lost", ""}}},
        CloseLines{"GeneralProtectionFaultOfRphost",
                   {{0, "6", "traps: rphost[4242] general protection fault ip:7f1c2a4b5c6d sp:7ffd1e2f3a40 error:0 in libc.so.6[7f1c2a400000+155000]"},
                    {20, "6", "Code: 48 8b 07 48 85 c0 74 0b"}},
                   {{"error", kCrash, "general protection fault", ""}}},
        CloseLines{"UnitStoppedOnItsStartLimit",
                   {{0, "5", "Main process exited, code=killed, status=11/SEGV", true},
                    {100, "4", "Failed with result 'signal'.", true},
                    {200'000, "4", "Start request repeated too quickly.", true},
                    {200'100, "4", "Failed with result 'start-limit-hit'.", true},
                    {200'200, "3", "Failed to start srv1cv8-8.3.24.1467@default.service - 1C:Enterprise 8.3 Server Agent.", true}},
                   {{"error", "systemd: Сервер 1С слишком часто перезапускается", "Другие строки службы (3):", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_history::oslog
