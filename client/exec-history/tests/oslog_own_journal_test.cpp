// The OS-log history over a real systemd journal of the test's own: Debian's
// journald runs as a plain process in a mount namespace of the test (a tmpfs
// over /run/systemd and /run/log, a folder of the test on /var/log/journal,
// a journald.conf of its own), takes entries through its socket, and
// systemd-journal-remote writes the kernel's lines and the old ones. Needs
// root and the packages systemd and systemd-journal-remote; by hand:
//   sudo build/ci/client/exec-history/qel_exec_history_tests --gtest_filter='OwnJournal*'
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

// Why the journal of the test's own cannot be made here, or nothing.
std::optional<std::string> missing_means() {
  if (::geteuid() != 0) return "needs root to mount over /run and /var/log/journal";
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
    // Nothing forwarded, no kernel ring read: the journal holds only what the test writes.
    write_file(root_ / "journald.conf",
               "[Journal]\nStorage=volatile\nReadKMsg=no\nAudit=no\nForwardToSyslog=no\nForwardToKMsg=no\n"
               "ForwardToConsole=no\nForwardToWall=no\nRateLimitBurst=0\n");
    ok_ = ok_ && ::mount((root_ / "journald.conf").c_str(), "/etc/systemd/journald.conf", nullptr, MS_BIND, nullptr) == 0;
    if (fs::exists("/etc/systemd/journald.conf.d")) {
      ok_ = ok_ && ::mount("tmpfs", "/etc/systemd/journald.conf.d", "tmpfs", 0, nullptr) == 0;
    }
    ok_ = ok_ && start();
    std::ifstream id("/etc/machine-id");
    std::getline(id, machine_id_);
    fs::create_directories(fs::path("/var/log/journal") / machine_id_);
  }

  ~OwnJournalSetup() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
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

  // Entries with the times and trusted fields given, written by journal-remote.
  void write_exported(const std::vector<Exported>& entries, const std::string& name) {
    std::string text;
    std::int64_t monotonic = 1;
    for (const auto& e : entries) {
      text += "__REALTIME_TIMESTAMP=" + std::to_string(e.usec) + "\n__MONOTONIC_TIMESTAMP=" + std::to_string(monotonic++) +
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

 private:
  // Waits for journald's own word that it is ready, on a notify socket.
  bool start() {
    const fs::path notify = root_ / "notify";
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
    sqlite3_open(store_path().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT level, title, details FROM moments WHERE kind = 'oslog' ORDER BY ts, title", -1, &st,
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

// Runs `body` as the account nobody in a child and gives its exit code.
int as_nobody(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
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
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  task_.store_path = own / "metrics.sqlite";
  const int code = as_nobody([this] {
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

}  // namespace
}  // namespace qel_exec_history::oslog
