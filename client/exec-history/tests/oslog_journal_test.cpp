// The OS-log history over the systemd journal as the platform presents it:
// entries stored as the journal reader renders them in the event-XML folder,
// and, where the machine runs a journal, entries written into it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "oslog_fixture.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::oslog {
namespace {

using qel_platform::event_log::JournalFields;

// Runs OS-log rounds over journal entries and checks the moments, counters and bookmarks they
// leave in the store. JournalRound points a task at a folder of made-up entries and a fixed clock;
// a test adds entries, calls cron::round, then queries the SQLite store, so the round has to come
// before the first query. One test of that group reads a source directly instead. The last two
// tests leave the folder aside: one goes through the machine's real journal, the other needs a
// machine without one, and each skips itself where its condition does not hold.
constexpr std::int64_t kJournalMay1 = 1'714'566'896;  // 2024-05-01 12:34:56 UTC
// Tests reckon in seconds but entries are stamped in microseconds, so a time is multiplied by this
// first: kJournalMay1 * kUsec is 1,714,566,896,000,000.
constexpr std::uint64_t kUsec = 1'000'000;
constexpr std::string_view kOneCUnit = "srv1cv8-8.3.24.1467@default.service";

const File& journal_dictionary() {
  // Parsed on the first call and kept until the program ends, so a pointer into it stays valid.
  // The tests take expected hints from the same dictionary the task is given.
  static const File file = parse_dictionary(builtin_dictionary()).value();
  return file;
}

// The constructor sets the store's path but no open store, so rows() is for use after cron::round
// has run on task_.
class JournalRound : public testing::StoreTest {
 protected:
  JournalRound() {
    // Ten minutes past the base time, so entries written at kJournalMay1 or up to a minute after
    // it are already in the past for the round.
    clock_->set_unix_seconds(kJournalMay1 + 600);
    task_.store_path = store_path();
    task_.version = "0.0.1";
    task_.sources = journal_sources(folder_.reader());
    task_.dictionary = journal_dictionary();
    task_.config.is_service = true;
    task_.clock = clock_;
    // Replaces the task's pause with nothing, so that a round never sleeps here.
    task_.pause = [](std::chrono::nanoseconds) {};
  }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(task_.store->connection(), sql.c_str(), -1, &st, nullptr);
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // SQLite owns this text and may drop it at the next step or finalize, so the row takes a
        // copy. A NULL column comes out as an empty string and cannot be told from an empty value.
        const auto* text = sqlite3_column_text(st, i);
        row.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }

  // Declared before task_, whose sources read through it: it is ready when the constructor body
  // runs and is destroyed after the task.
  testing::EventFolder folder_{dir_.path() / "journal"};
  OslogTask task_;
};

TEST_F(JournalRound, OomKillAndFailedOneCUnitBecomeExplainedMoments) {
  const std::uint64_t t = kJournalMay1 * kUsec;
  folder_.add_journal({{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", "6"},
                       {"MESSAGE", "oom-kill:constraint=CONSTRAINT_NONE,task=rphost,pid=4242,uid=999"}},
                      t + 1);
  folder_.add_journal({{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", "3"},
                       {"MESSAGE", "Out of memory: Killed process 4242 (rphost) total-vm:8123456kB, anon-rss:7000000kB"}},
                      t + 2);
  folder_.add_journal({{"_UID", "0"}, {"_COMM", "systemd"}, {"SYSLOG_IDENTIFIER", "systemd"}, {"PRIORITY", "4"},
                       {"UNIT", std::string(kOneCUnit)}, {"_SYSTEMD_UNIT", "init.scope"},
                       {"MESSAGE", std::string(kOneCUnit) + ": Failed with result 'signal'."}},
                      t + 3);
  folder_.add_journal({{"_UID", "0"}, {"SYSLOG_IDENTIFIER", "systemd"}, {"PRIORITY", "6"},
                       {"UNIT", std::string(kOneCUnit)}, {"MESSAGE", "Started 1C:Enterprise 8.3 Server Agent."}},
                      t + 4);
  folder_.add_journal({{"_UID", "999"}, {"_COMM", "rphost"}, {"PRIORITY", "6"}, {"_SYSTEMD_UNIT", std::string(kOneCUnit)},
                       {"MESSAGE", "rphost started"}},
                      t + 5);
  folder_.add_journal({{"_UID", "1000"}, {"SYSLOG_IDENTIFIER", "tracker-miner"}, {"PRIORITY", "4"},
                       {"MESSAGE", "Could not index file"}},
                      t + 6);

  // Information lines of the kernel and the service manager are read but kept only where
  // the dictionary explains them; the unwatched warning is read but not kept.
  EXPECT_EQ(cron::round(task_), (OslogRoundCounters{.read = 5, .kept = 2, .written = 2}));
  // Sorted by title, not time: "kernel: …" comes before "systemd: …", which fixes the indexes used
  // below.
  const auto moments = rows("SELECT level, source, ts, title, details FROM moments WHERE kind = 'oslog' ORDER BY title");
  ASSERT_EQ(moments.size(), 2u);
  // Looked up with another pid and, below, another unit name than the entries hold: the dictionary
  // has to match the wording of a message, not its particulars. Taking the hints from it lets
  // their text change without touching this test.
  const Entry* oom = lookup_entry(journal_dictionary(), {.channel = "journal", .source = "kernel",
                                                         .message = "Out of memory: Killed process 1 (rphost)"});
  const Entry* failed = lookup_entry(journal_dictionary(), {.channel = "journal", .source = "systemd",
                                                            .message = "srv1cv8-x: Failed with result 'signal'."});
  // Both pointers are dereferenced for their hints below, so a failed lookup has to end the test
  // here.
  ASSERT_TRUE(oom && failed);
  EXPECT_EQ(moments[0][3], "kernel: Нехватка памяти: ядро убило процесс сервера 1С");
  EXPECT_EQ(moments[0][0], "error");
  // The moment's time is in whole seconds: t + 2 microseconds is stored as kJournalMay1.
  EXPECT_EQ(moments[0][2], std::to_string(kJournalMay1));
  // The record number is the entry's own microsecond time, here 1714566896000002. The comparison
  // stops inside the message, before its memory figures.
  EXPECT_TRUE(moments[0][4].starts_with("Пояснение: " + oom->hint + "\nЖурнал: System, запись " + std::to_string(t + 2) +
                                        "\nСообщение:\nOut of memory: Killed process 4242 (rphost)"))
      << moments[0][4];
  EXPECT_EQ(moments[1][3], "systemd: Служба сервера 1С завершилась с ошибкой");
  EXPECT_EQ(moments[1][0], "warning");
  EXPECT_NE(moments[1][4].find("Пояснение: " + failed->hint + "\n"), std::string::npos) << moments[1][4];
  // The unit shown is the one the message is about, from UNIT; the same entry's _SYSTEMD_UNIT
  // names init.scope, where the writer ran.
  EXPECT_NE(moments[1][4].find("\nЮнит: " + std::string(kOneCUnit) + "\n"), std::string::npos) << moments[1][4];

  // The bookmarks are the reader's positions in the channels, and a second round reads only what came after them.
  const auto position = [](const char* channel, std::uint64_t id) {
    // RecordId carries the microsecond time of the last entry the channel was read to.
    return fmt::format("<BookmarkList><Bookmark Channel='{}' RecordId='{}' IsCurrent='true'/></BookmarkList>", channel, id);
  };
  // A bookmark moves past entries that were read but not kept: System stands at t + 4 though its
  // last moment came from t + 3, and Application at t + 6 though it gave no moment.
  EXPECT_EQ(rows("SELECT key, value FROM meta WHERE key LIKE 'oslog.bookmark.%' ORDER BY key"),
            (std::vector<std::vector<std::string>>{{"oslog.bookmark.Application", position("Application", t + 6)},
                                                   {"oslog.bookmark.System", position("System", t + 4)}}));
  // With nothing added since, reading from the stored bookmarks has to find nothing; a bookmark
  // left at the last kept entry would bring t + 4 back.
  EXPECT_EQ(cron::round(task_).read, 0u);
}

// The priority is the syslog digit as text: 2 critical, 3 error, 4 warning, 6 information.
struct KernelLine {
  const char* priority;
  std::string message;
};

// Kernel lines written one microsecond apart from `t` on.
void add_kernel_lines(testing::EventFolder& folder, std::uint64_t t, const std::vector<KernelLine>& lines) {
  // Each line gets a microsecond of its own because the time also serves as the record number. A
  // report of 78 lines spans 77 microseconds and so stays within one second.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    folder.add_journal({{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", lines[i].priority},
                        {"MESSAGE", lines[i].message}},
                       t + i);
  }
}

// The kernel's report of an out-of-memory kill as it writes it: the lines
// before the kill at warning level, the memory figures as information.
std::vector<KernelLine> oom_report() {
  // The makeup matters to the test that counts it: 5 lines here, 21 frames and the closing tag
  // make 27 warnings; 48 memory figures, the oom-kill line and the reaper's make 50 information
  // lines; with the one error that is 78.
  std::vector<KernelLine> lines = {
      {"4", "rphost invoked oom-killer: gfp_mask=0x140cca(GFP_HIGHUSER_MOVABLE|__GFP_COMP), order=0, oom_score_adj=0"},
      {"4", "CPU: 2 PID: 4242 Comm: rphost Not tainted 6.1.0-18-amd64 #1  Debian 6.1.76-1"},
      {"4", "Hardware name: QEMU Standard PC (i440FX + PIIX, 1996), BIOS 1.16.2-debian-1.16.2-1 04/01/2014"},
      {"4", "Call Trace:"},
      {"4", " <TASK>"}};
  // Offsets differ from frame to frame and stay below the 0x200 size: frame_2 has 0x20, the last
  // one, frame_20, has 0x140.
  for (int i = 0; i < 21; ++i) lines.push_back({"4", fmt::format(" frame_{}+0x{:x}/0x200", i, 16 * i)});
  lines.push_back({"4", " </TASK>"});
  for (int i = 0; i < 48; ++i) lines.push_back({"6", fmt::format("Node 0 Normal free:{}kB", 1000 + i)});
  lines.push_back({"6", "oom-kill:constraint=CONSTRAINT_NONE,nodemask=(null),task=rphost,pid=4242,uid=999"});
  // The one error of the report, and the line whose explanation becomes the moment's title.
  lines.push_back({"3", "Out of memory: Killed process 4242 (rphost) total-vm:8123456kB, anon-rss:7000000kB"});
  lines.push_back({"6", "oom_reaper: reaped process 4242 (rphost), now anon-rss:0kB"});
  return lines;
}

TEST_F(JournalRound, OneKernelReportIsOneMomentAndLoneKernelWarningsAreNone) {
  const std::uint64_t t = kJournalMay1 * kUsec;
  const auto report = oom_report();
  // Guards the figure 27 expected below: a line added to the report or dropped from it shows up
  // here first.
  ASSERT_EQ(report.size(), 78u);
  add_kernel_lines(folder_, t, report);
  // Seconds later, alone: a warning nobody explains, then an explained error.
  add_kernel_lines(folder_, t + 30 * kUsec, {{"4", "ACPI Warning: SystemIO range conflicts with OpRegion"}});
  // A minute after the report and half a minute after the lone warning, so it has to become a
  // moment of its own rather than another line of the report.
  add_kernel_lines(folder_, t + 60 * kUsec, {{"2", "EXT4-fs (sda1): Remounting filesystem read-only"}});

  cron::round(task_);
  // By time, the report's moment at t precedes the file system's at t + 60 seconds.
  const auto moments = rows("SELECT level, title, details FROM moments WHERE kind = 'oslog' ORDER BY ts, title");
  ASSERT_EQ(moments.size(), 2u);
  EXPECT_EQ(moments[0][1], "kernel: Нехватка памяти: ядро убило процесс сервера 1С");
  EXPECT_EQ(moments[0][0], "error");
  // The 27 are the report's warnings. The killing line is the moment's own message, and the 50
  // information lines are not in the count.
  EXPECT_NE(moments[0][2].find("Другие строки отчёта ядра (27):\nrphost invoked oom-killer"), std::string::npos)
      << moments[0][2];
  EXPECT_NE(moments[0][2].find("\nCall Trace:\n"), std::string::npos);
  EXPECT_EQ(moments[1][1], "kernel: Файловая система переведена в режим только чтения");
}

// A crash of the 1C server's programs is written at information level and
// kept; the same line of another program is not read into a moment.
TEST_F(JournalRound, InformationLinesAreKeptWhereTheDictionaryExplainsThem) {
  const std::uint64_t t = kJournalMay1 * kUsec;
  // Priority 6, so nothing but the dictionary's explanation can bring this crash into the history.
  add_kernel_lines(folder_, t, {{"6", "rmngr[10074]: segfault at 0 ip 00007f1c2a4b5c6d sp 00007ffd1e2f3a40 error 4 in libc.so.6"}});
  add_kernel_lines(folder_, t + 5 * kUsec, {{"6", "less[2222]: segfault at 8 ip 000055d5 sp 00007ffe error 4 in less"}});
  folder_.add_journal({{"_UID", "0"}, {"SYSLOG_IDENTIFIER", "systemd"}, {"PRIORITY", "6"}, {"UNIT", std::string(kOneCUnit)},
                       {"MESSAGE", std::string(kOneCUnit) + ": Scheduled restart job, restart counter is at 3."}},
                      t + 10 * kUsec);
  folder_.add_journal({{"_UID", "0"}, {"SYSLOG_IDENTIFIER", "systemd"}, {"PRIORITY", "3"}, {"UNIT", "srv1cv83.service"},
                       {"MESSAGE", "Failed to start srv1cv83.service - 1C:Enterprise 8.3 Server Agent."}},
                      t + 20 * kUsec);

  const auto counters = cron::round(task_);
  // All four entries are read; the crash of less is the one that gives no moment.
  EXPECT_EQ(counters.read, 4u);
  EXPECT_EQ(counters.written, 3u);
  const auto moments = rows("SELECT level, title, details FROM moments WHERE kind = 'oslog' ORDER BY ts");
  ASSERT_EQ(moments.size(), 3u);
  // The entry came at information level, yet its moment is an error, and the restart below, also
  // information, is a warning: the level shown is not simply the entry's priority.
  EXPECT_EQ(moments[0][0], "error");
  EXPECT_EQ(moments[0][1], "kernel: Процесс сервера 1С упал с нарушением памяти");
  EXPECT_EQ(moments[1][0], "warning");
  EXPECT_EQ(moments[1][1], "systemd: Перезапуск сервера 1С");
  EXPECT_EQ(moments[2][1], "systemd: Сервер 1С не запустился");
  EXPECT_TRUE(moments[2][2].starts_with("Пояснение: ")) << moments[2][2];
}

// A channel first read over a long journal starts a day back, not at its
// oldest entry, however many older entries it holds.
TEST_F(JournalRound, WithoutABookmarkTheChannelStartsADayBack) {
  // Three days before the base time. The 25 entries, ten seconds apart, cover four minutes, so all
  // of them lie far outside the last day.
  const std::uint64_t old = (kJournalMay1 - 3 * 86400) * kUsec;
  for (std::uint64_t i = 0; i < 25; ++i) {
    add_kernel_lines(folder_, old + i * 10 * kUsec, {{"2", "EXT4-fs error (device sda1): old"}});
  }
  add_kernel_lines(folder_, kJournalMay1 * kUsec, {{"2", "EXT4-fs error (device sda1): today"}});
  WindowsSource source("System", 10, folder_.reader(), EventForm::Journal);
  // No bookmark is given, and the time to count the day back from is passed in, so neither the
  // task nor its clock plays a part.
  const auto batch = source.read(std::nullopt, std::chrono::system_clock::from_time_t(kJournalMay1 + 600));
  ASSERT_TRUE(batch) << batch.error().text();
  // Has to stop the test on failure, since the next line takes the first event.
  ASSERT_EQ(batch->events.size(), 1u);
  EXPECT_EQ(*batch->events[0].message, "EXT4-fs error (device sda1): today");
}

// An account that may read only its own journal still reads it, and the
// store says that the system's entries are out of its reach.
TEST_F(JournalRound, AnAccountOutsideTheJournalGroupsIsMarked) {
  // The false tells the sources that the system's entries cannot be read; the other tests leave
  // this argument at its default.
  task_.sources = journal_sources(folder_.reader(), false);
  folder_.add_journal({{"_UID", "1000"}, {"_COMM", "rphost"}, {"PRIORITY", "3"}, {"MESSAGE", "rphost failed"}},
                      kJournalMay1 * kUsec);
  EXPECT_EQ(cron::round(task_).written, 1u);
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'oslog.system_journal'"),
            (std::vector<std::vector<std::string>>{{"unreadable"}}));
  task_.sources = journal_sources(folder_.reader());
  // The mark follows the latest round: one with readable sources replaces "unreadable" in the same
  // store, with no new entry needed.
  cron::round(task_);
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'oslog.system_journal'"),
            (std::vector<std::vector<std::string>>{{"readable"}}));
}

// Entries written into the machine's own journal come back through the
// platform's reader as the history reads them.
TEST(RealJournal, WrittenEntriesAreReadAndExplained) {
  if (!std::filesystem::exists("/run/systemd/journal/socket")) GTEST_SKIP() << "no journald runs on this machine";
  if (std::system("command -v systemd-cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-cat is not installed";
  // Taken before anything is written, so that both test entries fall after the bookmark made from
  // it.
  const auto before = std::chrono::system_clock::now();
  // A bare decimal count of microseconds, not the BookmarkList text the folder's reader leaves in
  // the store.
  const std::string bookmark =
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count());
  // Holds the microsecond of this run, so entries left in the journal by earlier runs do not
  // match.
  const std::string marker = "qel-journal-test-" + bookmark;
  // The marker goes at the end, leaving the start of the message as the dictionary expects it. The
  // single quotes in the command below keep the shell from interpreting the parentheses.
  const std::string oom = "Out of memory: Killed process 4242 (rphost) " + marker;
  ASSERT_EQ(std::system(("echo '" + oom + "' | systemd-cat -t kernel -p err").c_str()), 0);
  // Carries the same marker as the error, so if the sources let it through it would be found too
  // and the count below would be 2.
  ASSERT_EQ(std::system(("echo 'informational " + marker + "' | systemd-cat -t kernel -p info").c_str()), 0);
  // Hands what journald holds to its files; refused without the right, when the entries usually are there already.
  [[maybe_unused]] const int synced = std::system("journalctl --sync >/dev/null 2>&1");

  std::vector<OsEvent> found;
  // Goes through the sources of all channels, so an entry that turned up in two of them would be
  // counted twice.
  for (auto& source : system_sources()) {
    auto batch = source->read(bookmark, before);
    ASSERT_TRUE(batch) << batch.error().text();
    for (auto& e : batch->events) {
      // Other programs write to this journal at the same time, so events are picked by the marker;
      // one without a message is passed over before its text is touched.
      if (e.message && e.message->find(marker) != std::string::npos) found.push_back(std::move(e));
    }
  }
  ASSERT_EQ(found.size(), 1u) << "the error entry, without the informational one";
  EXPECT_EQ(found[0].channel, "System");
  EXPECT_TRUE(found[0].journal);
  EXPECT_EQ(found[0].source, "kernel");
  EXPECT_EQ(found[0].level, OsEventLevel::Error);
  // Looks up the event exactly as the reader returned it, which shows that its channel, source and
  // message fit the dictionary without any reshaping.
  const Entry* entry = lookup_entry(journal_dictionary(), found[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->title, "Нехватка памяти: ядро убило процесс сервера 1С");
}

TEST(JournalSources, NoJournalLogsOnceAndGivesNoSource) {
  if (qel_platform::event_log::system_api() != nullptr) GTEST_SKIP() << "this machine runs a systemd journal";
  // Has to be in place before system_sources() is called, or the line it logs would not be
  // captured.
  qel_observability::testing::ScopedCapture log;
  EXPECT_TRUE(system_sources().empty());
  const auto lines = log->with_target("qel::oslog");
  ASSERT_EQ(lines.size(), 1u);
  // A machine without a journal is an ordinary case: the list is empty and the note is
  // information, not an error.
  EXPECT_EQ(lines[0].level, qel_observability::Level::Info);
  EXPECT_EQ(lines[0].message, "oslog: no systemd journal on this machine; the OS-log history does not run");
}

}  // namespace
}  // namespace qel_exec_history::oslog
