// A real systemd journal of the test's own: Debian's journald runs as a
// plain process in a mount namespace of the test (a tmpfs over /run/systemd
// and /run/log, a folder of the test on /var/log/journal, a journald.conf of
// its own), takes entries through its socket, and systemd-journal-remote
// writes the kernel's lines, the old ones and those of a clock that was
// wrong. Accounts in and out of the group systemd-journal are forked
// children. Needs root and the packages systemd and systemd-journal-remote.
#pragma once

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
#include <filesystem>
#include <fstream>
#include <functional>

#include "history_fixture.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::oslog::own_journal {

namespace fs = std::filesystem;


inline constexpr const char* kJournald = "/lib/systemd/systemd-journald";
inline constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";
inline constexpr const char* kInside = "QEL_TEST_OWN_JOURNAL";
inline constexpr std::string_view kTemplateUnit = "srv1cv8-8.3.24.1467@default.service";
inline constexpr std::int64_t kSecond = 1'000'000;

inline gid_t journal_group() {
  const group* g = ::getgrnam("systemd-journal");
  return g == nullptr ? 0 : g->gr_gid;
}

// Why the journal of the test's own cannot be made here, or nothing.
inline std::optional<std::string> missing_means() {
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
inline void run_inside_own_namespace() {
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

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::int64_t now_usec() {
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
  // one boot (the test's own unless given) whose clock since its start grows
  // over all the files.
  void write_exported(const std::vector<Exported>& entries, const std::string& name,
                      std::string_view boot = "0123456789abcdef0123456789abcdef") {
    std::string text;
    for (const auto& e : entries) {
      text += "__REALTIME_TIMESTAMP=" + std::to_string(e.usec) + "\n__MONOTONIC_TIMESTAMP=" + std::to_string(++monotonic_) +
              "\n_BOOT_ID=" + std::string(boot) + "\n";
      for (const auto& [key, value] : e.fields) text += key + "=" + value + "\n";
      text += "\n";
    }
    write_file(root_ / (name + ".export"), text);
    const fs::path out = fs::path("/var/log/journal") / machine_id_ / ("remote-" + name + ".journal");
    const std::string command = std::string(kRemote) + " -o " + out.string() + " " + (root_ / (name + ".export")).string() +
                                " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The boot journald stamps its own entries with.
  static std::string machine_boot() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    std::erase(id, '-');
    return id;
  }

  // The cursor of the journal's last entry, as a reader of everything sees it.
  static std::string last_cursor() {
    sd_journal* journal = nullptr;
    std::string out;
    if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0) return out;
    char* cursor = nullptr;
    if (sd_journal_seek_tail(journal) >= 0 && sd_journal_previous(journal) > 0 && sd_journal_get_cursor(journal, &cursor) >= 0) {
      out = cursor;
      std::free(cursor);
    }
    sd_journal_close(journal);
    return out;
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

// Runs `body` as an account, in the groups given, in a child and gives its
// exit code. journald keeps the entries of an ordinary account (not of
// nobody) in a file of the account's own.
inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kOrdinary = 4242;

inline int as_account(uid_t uid, const std::function<bool()>& body, std::vector<gid_t> groups = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The record ids the moments name ("Журнал: System, запись 1714…").
inline std::vector<std::string> record_ids(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    const auto at = row[2].find(", запись ");
    if (at != std::string::npos) ids.push_back(row[2].substr(at + 15, row[2].find('\n', at) - at - 15));
  }
  return ids;
}

inline bool all_different(std::vector<std::string> ids) {
  std::ranges::sort(ids);
  return std::ranges::adjacent_find(ids) == ids.end();
}

inline Exported kernel_line(std::int64_t usec, const char* priority, std::string message) {
  return {usec, {{"_TRANSPORT", "kernel"}, {"SYSLOG_IDENTIFIER", "kernel"}, {"PRIORITY", priority}, {"MESSAGE", std::move(message)}}};
}

inline Exported manager_line(std::int64_t usec, const char* priority, std::string unit, std::string message) {
  return {usec, {{"_UID", "0"}, {"_COMM", "systemd"}, {"SYSLOG_IDENTIFIER", "systemd"}, {"PRIORITY", priority},
                 {"UNIT", std::move(unit)}, {"MESSAGE", std::move(message)}}};
}

}  // namespace qel_exec_history::oslog::own_journal
