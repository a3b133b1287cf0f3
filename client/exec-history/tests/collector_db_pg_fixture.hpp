// A real PostgreSQL 15 on loopback for the tests of the PostgreSQL poller:
// a fresh cluster in a temporary folder, a free port, the socket in the
// folder, started on first use and stopped when the test program ends.
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <optional>
#include <string>

#include "qel_exec_history/collector/db/poller.hpp"

namespace qel_exec_history::collector::db::testing {

class PgServer {
 public:
  // The shared server of this test program; fails the test when it cannot
  // be started.
  static PgServer& shared() {
    static PgServer server;
    return server;
  }

  bool running() const { return running_; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::filesystem::path& socket_dir() const { return socket_dir_; }

  // Connect settings for the poller over TCP on loopback.
  DbConnectSettings settings() const {
    DbConnectSettings s;
    s.host = "127.0.0.1";
    s.database = "postgres";
    s.user = user_;
    s.port = port_;
    s.kind = DbKind::PostgreSql;
    return s;
  }

  // A libpq connection string for helper sessions.
  std::string conninfo() const {
    return fmt::format("host=127.0.0.1 port={} dbname=postgres user={} application_name=qel-test", port_, user_);
  }

  bool start() {
    if (running_) return true;
    running_ = run(fmt::format("{} start -w -s -D '{}' -l '{}' -o \"-c listen_addresses=127.0.0.1 -p {} -k '{}' -c fsync=off "
                               "-c max_connections=40\"",
                               tool("pg_ctl"), data_dir_.string(), (root_ / "server.log").string(), port_,
                               socket_dir_.string()));
    return running_;
  }

  // A login role that must give its password over TCP on loopback (every
  // other login stays trusted); the password holds no quote.
  bool add_password_role(const std::string& name, const std::string& password) {
    if (!running_) return false;
    const std::string sql = fmt::format(
        "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{0}') THEN CREATE ROLE {0} NOLOGIN; END IF; END $$; "
        "DROP ROLE IF EXISTS \"{1}\"; CREATE ROLE \"{1}\" LOGIN PASSWORD '{2}' IN ROLE {0}",
        kPasswordGroup, name, password);
    return run(fmt::format("{} -q -h '{}' -p {} -U '{}' -d postgres -c \"{}\" >/dev/null", tool("psql"), socket_dir_.string(), port_,
                           user_, escaped(sql)));
  }

  bool stop() {
    if (!running_) return true;
    running_ = !run(fmt::format("{} stop -w -s -m fast -D '{}'", tool("pg_ctl"), data_dir_.string()));
    return !running_;
  }

  ~PgServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  PgServer() {
    std::string folder = (std::filesystem::temp_directory_path() / "qel-pg-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return;
    root_ = folder;
    data_dir_ = root_ / "data";
    socket_dir_ = root_ / "sock";
    std::filesystem::create_directories(socket_dir_);
    // initdb refuses root; the cluster then belongs to the postgres account.
    if (geteuid() == 0) {
      const passwd* account = getpwnam("postgres");
      if (account == nullptr) return;
      as_user_ = "runuser -u postgres -- ";
      user_ = "postgres";
      for (const auto& path : {root_, socket_dir_}) {
        if (chown(path.c_str(), account->pw_uid, account->pw_gid) != 0) return;
      }
    } else {
      const passwd* account = getpwuid(geteuid());
      if (account == nullptr) return;
      user_ = account->pw_name;
    }
    port_ = free_port();
    if (port_ == 0) return;
    if (!run(fmt::format("{} -D '{}' -U '{}' -A trust --no-sync -E UTF8 --locale=C.UTF-8 >'{}' 2>&1", tool("initdb"),
                         data_dir_.string(), user_, (root_ / "initdb.log").string()))) {
      return;
    }
    // Members of the group sign in with a password; the rule is read when
    // the server starts, so no reload races a test's first connection.
    const auto hba = data_dir_ / "pg_hba.conf";
    std::stringstream rules;
    rules << std::ifstream(hba).rdbuf();
    std::ofstream(hba, std::ios::trunc) << fmt::format("host all +{} 127.0.0.1/32 scram-sha-256\n", kPasswordGroup) << rules.str();
    start();
  }

  // For a text inside double quotes of the shell.
  static std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }

  static constexpr std::string_view kPasswordGroup = "qel_password_logins";

  static std::string tool(std::string_view name) { return fmt::format("/usr/lib/postgresql/15/bin/{}", name); }

  bool run(const std::string& command) const { return std::system((as_user_ + command).c_str()) == 0; }

  static std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
  }

  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::filesystem::path socket_dir_;
  std::string as_user_;
  std::string user_;
  std::uint16_t port_ = 0;
  bool running_ = false;
};

}  // namespace qel_exec_history::collector::db::testing
