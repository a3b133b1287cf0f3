// A real systemd journal of a program's own, for tests and benchmarks of
// the journal reader: Debian's journald runs as a plain process in a mount
// namespace of the program (a tmpfs over /run/systemd and /run/log, a
// folder of its own on /var/log/journal, a journald.conf of its own), takes
// entries through its socket, and systemd-journal-remote writes files of
// entries with the times and trusted fields the caller gives. Needs root
// and the packages systemd and systemd-journal-remote.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_exec_history::oslog::own_journal {

namespace fs = std::filesystem;

inline constexpr const char* kJournald = "/lib/systemd/systemd-journald";
inline constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";
inline constexpr const char* kInside = "QEL_TEST_OWN_JOURNAL";
inline constexpr std::int64_t kSecond = 1'000'000;

inline gid_t journal_group() {
  const group* g = ::getgrnam("systemd-journal");
  return g == nullptr ? 0 : g->gr_gid;
}

// Why a journal of the program's own cannot be made here, or nothing.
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

// The boot of the entries written without one.
inline constexpr std::string_view kOwnBoot = "0123456789abcdef0123456789abcdef";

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
class OwnJournald {
 public:
  OwnJournald() {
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

  ~OwnJournald() {
    stop();
    for (const char* target : {"/etc/systemd/journald.conf.d", "/etc/systemd/journald.conf", "/var/log/journal", "/run/log",
                               "/run/systemd"}) {
      ::umount2(target, MNT_DETACH);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  OwnJournald(const OwnJournald&) = delete;
  OwnJournald& operator=(const OwnJournald&) = delete;

  bool ok() const { return ok_; }
  const fs::path& root() const { return root_; }

  // Entries with the times and trusted fields given, written by journal-remote
  // into a file of the journal's own; one boot (the test's own unless given)
  // whose clock since its start grows over all the files from the machine's.
  bool write_exported(const std::vector<Exported>& entries, const std::string& name,
                      std::string_view boot = kOwnBoot) {
    return write_generated(entries.size(), [&](std::size_t i) -> const Exported& { return entries[i]; }, name, boot);
  }

  // The same for `count` entries made one at a time, none of them held after
  // it is written out.
  template <class Make>
  bool write_generated(std::size_t count, Make&& make, const std::string& name, std::string_view boot = kOwnBoot) {
    const fs::path text = root_ / (name + ".export");
    // A boot's clock since its start goes on from where the machine's is,
    // as journald's own entries of the same boot have it.
    timespec since_boot{};
    ::clock_gettime(CLOCK_MONOTONIC, &since_boot);
    monotonic_ = std::max<std::int64_t>(monotonic_, std::int64_t{since_boot.tv_sec} * kSecond + since_boot.tv_nsec / 1000);
    {
      std::ofstream out(text, std::ios::binary);
      for (std::size_t i = 0; i < count; ++i) {
        const Exported& e = make(i);
        out << "__REALTIME_TIMESTAMP=" << e.usec << "\n__MONOTONIC_TIMESTAMP=" << ++monotonic_ << "\n_BOOT_ID=" << boot << "\n";
        for (const auto& [key, value] : e.fields) out << key << '=' << value << '\n';
        out << '\n';
      }
    }
    const fs::path file = fs::path("/var/log/journal") / machine_id_ / ("remote-" + name + ".journal");
    const std::string command = std::string(kRemote) + " -o " + file.string() + " " + text.string() + " > /dev/null 2>&1";
    const bool written = std::system(command.c_str()) == 0;
    fs::remove(text);
    return written;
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
  static bool sync() { return std::system("journalctl --sync > /dev/null 2>&1") == 0; }

  // journald stopped and started again, as by its unit's restart.
  bool restart() {
    stop();
    return start();
  }

  // journald's active file is spoilt while it is down: at its start it puts
  // the file aside and begins a new one, and readers can no longer open it.
  bool corrupt_active_file() {
    stop();
    const fs::path active = fs::path("/var/log/journal") / machine_id_ / "system.journal";
    std::fstream file(active, std::ios::in | std::ios::out | std::ios::binary);
    file.write("XXXXXXXX", 8);  // over the signature
    file.close();
    return start();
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

}  // namespace qel_exec_history::oslog::own_journal
