// qel-executor --collector over a data folder of its own, with a stored
// DBMS password and the scripted "1c-db-pg" (started as the programs start
// it, python3 on PATH) answering "activity_snapshot" as told; its first
// DBMS snapshot comes a second after the start.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "collector_folder.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/built_program.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::main::testing {

namespace fs = std::filesystem;
namespace process = qel_platform::process;
using namespace std::chrono_literals;

// What the service manager grants a stop before it kills; a run still going
// then counts as hung.
constexpr auto kStopBudget = 30s;

struct SnapshotCase {
  std::string name;
  nlohmann::json reply;  // the scripted answer to "activity_snapshot" ("active_sessions" on SQL Server)
  std::string logged;    // the collector's line once the snapshot is taken
  std::string password = "пароль-читателя";  // the stored DBMS password
  std::string dbms = "PostgreSQL";           // or "MSSQL": "1c-db-mssql" answers
  // A secret stored for another server, which the DBMS server is never handed.
  std::string unhanded = "";
};

inline bool on_sql_server(const SnapshotCase& c) { return c.dbms != "PostgreSQL"; }

// The fake DBMS server's script: the snapshot's tools listed, the first
// answering `reply`; SQL Server's "blocking_sessions" echoes, with no chains.
inline nlohmann::json snapshot_script(const SnapshotCase& c) {
  if (!on_sql_server(c)) {
    return {{"extra_tools", nlohmann::json::array({{{"name", "activity_snapshot"}}})}, {"tools", {{"activity_snapshot", c.reply}}}};
  }
  return {{"extra_tools", nlohmann::json::array({{{"name", "active_sessions"}}, {{"name", "blocking_sessions"}}})},
          {"tools", {{"active_sessions", c.reply}}}};
}

// One collector over a data folder of its own.
class SnapshotRun {
 public:
  explicit SnapshotRun(const SnapshotCase& c) {
    const auto data = dir_.path() / "local" / "com.qel.desktop";
    fs::create_directories(data);
    put_profile(data / "qel.db", {{"commit_state", "committed"},
                                 {"dbms_kind", c.dbms},
                                 {"db_host", "127.0.0.1"},
                                 {"db_port", 1},
                                 {"db_name", "buh"},
                                 {"db_user_alias", "reader"},
                                 {"db_password_alias", "com.qel.local.db::reader"}});
    qel_keyring::MachineKeyringStore secrets(data / "secrets.dat", {.key_dir = dir_.path() / "machine" / "qel"});
    EXPECT_TRUE(secrets.set("com.qel.local.db", "reader", c.password).has_value());
    if (!c.unhanded.empty()) {
      EXPECT_TRUE(secrets.set("com.qel.local.cluster", "adm", c.unhanded).has_value());
    }
    const auto tools = dir_.path() / "tools";
    fs::create_directories(tools);
    fs::create_symlink(qel_platform::testing::built_program("QEL_FAKE_MCP_SERVER_BINARY"), tools / "python3");
    auto environment = collector_environment(dir_.path(), tools.string() + ":/usr/bin:/bin");
    environment["QEL_FAKE_MCP_SCRIPT_JSON"] = snapshot_script(c).dump();
    environment["QEL_TEST_DB_SNAPSHOT_FIRST_DELAY_S"] = "1";
    child_ = spawn_collector(environment);
  }

  // The log until the line that holds `text`, or to its end.
  bool read_until(std::string_view text) {
    while (child_) {
      auto line = child_->read_stderr_line();
      if (!line || !*line) return false;
      log_ += **line + "\n";
      if ((*line)->find(text) != std::string::npos) return true;
    }
    return false;
  }

  // SIGTERM, then the exit status once the program has ended; none when it
  // still runs past the budget (it is killed then).
  std::optional<process::ExitStatus> stop() {
    if (!child_ || ::kill(static_cast<pid_t>(child_->id()), SIGTERM) != 0) return std::nullopt;
    process::Output rest;
    const auto deadline = std::chrono::steady_clock::now() + kStopBudget;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      (void)child_->read_output_for(rest, 200ms);
      ended = child_->has_ended().value_or(false);
    }
    // Its last lines, unless something it left behind holds its output.
    while (ended && child_->output_open() && std::chrono::steady_clock::now() < deadline) {
      (void)child_->read_output_for(rest, 200ms);
    }
    log_ += rest.err;
    if (!ended) child_->kill();
    const auto status = child_->wait();
    if (!ended || !status) return std::nullopt;
    return *status;
  }

  const std::string& log() const { return log_; }

  // The details of every moment in metrics.sqlite, one a line.
  std::string moment_details() const {
    const auto path = dir_.path() / "local" / "com.qel.desktop" / "metrics.sqlite";
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT coalesce(details, '') FROM moments ORDER BY id", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) + std::string("\n");
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
  }

  // Every file the program wrote under the data folders, the secret store
  // and its key aside, each after its path.
  std::string written_files() const {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || path.filename() == "secrets.dat" || path.parent_path() == dir_.path() / "machine" / "qel") continue;
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out += path.string() + "\n" + text.str() + "\n";
    }
    return out;
  }

 private:
  qel_platform::testing::TempDir dir_{"qel-executor-stop-"};
  std::optional<process::Child> child_;
  std::string log_;
};

}  // namespace qel_executor::main::testing
