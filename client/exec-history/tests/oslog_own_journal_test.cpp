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
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::oslog {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournald = "/lib/systemd/systemd-journald";
constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";
constexpr const char* kInside = "QEL_TEST_OWN_JOURNAL";
constexpr std::string_view kTemplateUnit = "srv1cv8-8.3.24.1467@default.service";
constexpr std::int64_t kSecond = 1'000'000;

gid_t journal_group() {
  const group* g = ::getgrnam("systemd-journal");
  return g == nullptr ? 0 : g->gr_gid;
}

// Why the journal of the test's own cannot be made here, or nothing.
std::optional<std::string> missing_means() {
  if (::geteuid() != 0) return "needs root to mount over /run and /var/log/journal";
  if (journal_group() == 0) return "no group systemd-journal";
  for (const char* tool : {kJournald, kRemote, "/usr/bin/unshare", "/usr/bin/journalctl"}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed (scripts/setup installs it)";
  }
  if (!fs::exists("/etc/machine-id") || !fs::exists("/etc/systemd/journald.conf")) return "no systemd configuration";
  if (std::system("unshare --mount --propagation private true > /dev/null 2>&1") != 0) {
    return "this machine allows no mount namespace of our own";
  }
  return std::nullopt;
}

// Runs the current test again in a mount namespace of its own; the run
// inside does the work.
void run_inside_own_namespace() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + std::string(".") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const fs::path output = fs::temp_directory_path() / ("qel-own-journal-" + std::to_string(::getpid()) + ".log");
  const std::string command = std::string(kInside) + "=1 unshare --mount --propagation private /proc/" +
                              std::to_string(::getpid()) + "/exe --gtest_filter=" + name;
  const int code = std::system((command + " > " + output.string() + " 2>&1").c_str());
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(code, 0) << "inside run failed (" << command << "):\n" << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << "the test did not run inside:\n" << text;
  fs::remove(output);
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::int64_t now_usec() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One entry of journald's export format: the fields and the times.
struct Exported {
  std::int64_t usec;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The journal inside the namespace: mounts, journald started and stopped.
class OwnJournalSetup {
 public:
  OwnJournalSetup() {
    char pattern[] = "/tmp/qel-own-journal.XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "log");
    ok_ = ::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") == 0 &&
          ::mount("tmpfs", "/run/log", "tmpfs", 0, "mode=0755") == 0 &&
          ::mount((root_ / "log").c_str(), "/var/log/journal", nullptr, MS_BIND, nullptr) == 0;
    // Nothing forwarded, no kernel ring read: the journal holds only what the
    // test writes; kept on disk, where each account's entries have a file of
    // their own.
    write_file(root_ / "journald.conf",
               "[Journal]\nStorage=persistent\nReadKMsg=no\nAudit=no\nForwardToSyslog=no\nForwardToKMsg=no\n"
               "ForwardToConsole=no\nForwardToWall=no\nRateLimitBurst=0\n");
    ok_ = ok_ && ::mount((root_ / "journald.conf").c_str(), "/etc/systemd/journald.conf", nullptr, MS_BIND, nullptr) == 0;
    if (fs::exists("/etc/systemd/journald.conf.d")) {
      ok_ = ok_ && ::mount("tmpfs", "/etc/systemd/journald.conf.d", "tmpfs", 0, nullptr) == 0;
    }
    std::ifstream id("/etc/machine-id");
    std::getline(id, machine_id_);
    // As systemd's tmpfiles makes them: the files take the group systemd-journal.
    for (const fs::path& dir : {fs::path("/run/log/journal") / machine_id_, fs::path("/var/log/journal") / machine_id_}) {
      fs::create_directories(dir);
      ok_ = ok_ && ::chown(dir.c_str(), 0, journal_group()) == 0 && ::chmod(dir.c_str(), 02755) == 0;
    }
    // As after the boot's flush: journald writes to /var/log/journal at once.
    fs::create_directories("/run/systemd/journal");
    write_file("/run/systemd/journal/flushed", "");
    ok_ = ok_ && start();
  }

  ~OwnJournalSetup() {
    stop();
    for (const char* target : {"/etc/systemd/journald.conf.d", "/etc/systemd/journald.conf", "/var/log/journal", "/run/log",
                               "/run/systemd"}) {
      ::umount2(target, MNT_DETACH);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  OwnJournalSetup(const OwnJournalSetup&) = delete;
  OwnJournalSetup& operator=(const OwnJournalSetup&) = delete;

  bool ok() const { return ok_; }
  const fs::path& root() const { return root_; }

  // Entries with the times and trusted fields given, written by journal-remote;
  // one boot whose clock since its start grows over all the files.
  void write_exported(const std::vector<Exported>& entries, const std::string& name) {
    std::string text;
    for (const auto& e : entries) {
      text += "__REALTIME_TIMESTAMP=" + std::to_string(e.usec) + "\n__MONOTONIC_TIMESTAMP=" + std::to_string(++monotonic_) +
              "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
      for (const auto& [key, value] : e.fields) text += key + "=" + value + "\n";
      text += "\n";
    }
    write_file(root_ / (name + ".export"), text);
    const fs::path out = fs::path("/var/log/journal") / machine_id_ / ("remote-" + name + ".journal");
    const std::string command = std::string(kRemote) + " -o " + out.string() + " " + (root_ / (name + ".export")).string() +
                                " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // What journald holds reaches its files before the reader looks.
  void sync() { ASSERT_EQ(std::system("journalctl --sync > /dev/null 2>&1"), 0); }

  // journald's active file is spoilt while it is down: at its start it puts
  // the file aside and begins a new one, and readers can no longer open it.
  void corrupt_active_file() {
    stop();
    const fs::path active = fs::path("/var/log/journal") / machine_id_ / "system.journal";
    std::fstream file(active, std::ios::in | std::ios::out | std::ios::binary);
    file.write("XXXXXXXX", 8);  // over the signature
    file.close();
    ASSERT_TRUE(start());
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Waits for journald's own word that it is ready, on a notify socket.
  bool start() {
    const fs::path notify = root_ / "notify";
    fs::remove(notify);
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", notify.c_str());
    if (sock < 0 || ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("NOTIFY_SOCKET", notify.c_str(), 1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(kJournald, kJournald, nullptr);
      ::_exit(127);
    }
    char message[4096];
    for (;;) {
      const auto n = ::recv(sock, message, sizeof message - 1, 0);
      if (n <= 0) break;
      message[n] = '\0';
      if (std::string_view(message).find("READY=1") != std::string_view::npos) {
        ::close(sock);
        return true;
      }
    }
    ::close(sock);
    return false;
  }

  fs::path root_;
  std::string machine_id_;
  pid_t pid_ = -1;
  std::int64_t monotonic_ = 0;
  bool ok_ = false;
};

// The test body runs inside the namespace; outside, the test runs itself
// there, or says why it cannot.
#define QEL_IN_OWN_JOURNAL(setup)                          \
  if (std::getenv(kInside) == nullptr) {                   \
    if (const auto why = missing_means()) GTEST_SKIP() << *why; \
    run_inside_own_namespace();                            \
    return;                                                \
  }                                                        \
  OwnJournalSetup setup;                                   \
  ASSERT_TRUE(setup.ok()) << "journal of the test's own not set up"

class OwnJournal : public testing::StoreTest {
 protected:
  OwnJournal() {
    task_.store_path = store_path();
    task_.version = "0.0.1";
    task_.config.is_service = true;
    task_.clock = qel_platform::system_clock();
    task_.pause = [](std::chrono::nanoseconds) {};
    task_.dictionary = parse_dictionary(builtin_dictionary()).value();
  }

  std::vector<std::vector<std::string>> moments() {
    sqlite3* db = nullptr;
    sqlite3_open(task_.store_path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT level, title, details FROM moments WHERE kind = 'oslog' ORDER BY ts, title, id", -1, &st,
                       nullptr);
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < 3; ++i) row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  OslogTask task_;
};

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

// Runs `body` as an account, in the groups given, in a child and gives its
// exit code. journald keeps the entries of an ordinary account (not of
// nobody) in a file of the account's own.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOrdinary = 4242;

int as_account(uid_t uid, const std::function<bool()>& body, std::vector<gid_t> groups = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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


// The record ids the moments name ("Журнал: System, запись 1714…").
std::vector<std::string> record_ids(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    const auto at = row[2].find(", запись ");
    if (at != std::string::npos) ids.push_back(row[2].substr(at + 15, row[2].find('\n', at) - at - 15));
  }
  return ids;
}

bool all_different(std::vector<std::string> ids) {
  std::ranges::sort(ids);
  return std::ranges::adjacent_find(ids) == ids.end();
}

Exported kernel_line(std::int64_t usec, const char* priority, std::string message) {
  return {usec, {{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", priority}, {"MESSAGE", std::move(message)}}};
}

Exported manager_line(std::int64_t usec, const char* priority, std::string unit, std::string message) {
  return {usec, {{"_UID", "0"}, {"_COMM", "systemd"}, {"SYSLOG_IDENTIFIER", "systemd"}, {"PRIORITY", priority},
                 {"UNIT", std::move(unit)}, {"MESSAGE", std::move(message)}}};
}

// A boot three hours fast, then stepped back: the entries after the step
// come after the fast one in the journal, though their times are earlier.
TEST_F(OwnJournal, EntriesAfterTheClockSteppedBackAreRead) {
  QEL_IN_OWN_JOURNAL(journal);
  const std::int64_t now = now_usec();
  journal.write_exported({kernel_line(now + 3 * 3600 * kSecond, "3", "EXT4-fs error (device sda1): before the step")}, "fast");
  task_.sources = system_sources();
  cron::round(task_);
  ASSERT_EQ(moments().size(), 1u);
  journal.write_exported({kernel_line(now - 60 * kSecond, "3", "blk_update_request: I/O error, dev sda, sector 2048"),
                          kernel_line(now - 50 * kSecond, "2", "EXT4-fs (sda1): Remounting filesystem read-only"),
                          manager_line(now - 40 * kSecond, "3", "srv1cv83.service",
                                       "Failed to start srv1cv83.service - 1C:Enterprise 8.3 Server Agent.")},
                         "true");
  EXPECT_EQ(cron::round(task_).read, 3u);
  std::vector<std::string> titles;
  for (const auto& row : moments()) titles.push_back(row[1]);
  EXPECT_EQ(titles, (std::vector<std::string>{"kernel: Ошибка ввода-вывода диска",
                                              "kernel: Файловая система переведена в режим только чтения",
                                              "systemd: Сервер 1С не запустился", "kernel: Ошибка файловой системы ext4"}));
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

struct WantedMoment {
  std::string level;
  std::string title;
  std::string in_details;
  std::string not_in_details;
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
  // By title: moments of one second may come in either order.
  auto rows = moments();
  std::ranges::stable_sort(rows, {}, [](const auto& row) { return row[1]; });
  auto wanted = GetParam().moments;
  std::ranges::stable_sort(wanted, {}, &WantedMoment::title);
  ASSERT_EQ(rows.size(), wanted.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& want = wanted[i];
    EXPECT_EQ(rows[i][0], want.level) << i;
    EXPECT_EQ(rows[i][1], want.title) << i;
    EXPECT_NE(rows[i][2].find(want.in_details), std::string::npos) << rows[i][2];
    if (!want.not_in_details.empty()) {
      EXPECT_EQ(rows[i][2].find(want.not_in_details), std::string::npos) << rows[i][2];
    }
  }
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
