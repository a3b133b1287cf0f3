// qel-executor --collector in a generated environment: a committed profile
// whose cluster is the scripted rac and whose DBMS is a real PostgreSQL on
// loopback. The points of both reach the metrics store.
#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "collector_db_pg_fixture.hpp"
#include "collector_folder.hpp"
#include "qel_fake_rac/program_path.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_executor::main {
namespace {

namespace fs = std::filesystem;
namespace process = qel_platform::process;
using qel_exec_history::collector::db::testing::PgServer;
using testing::put_profile;

std::set<std::string> series_with_points(const fs::path& store) {
  sqlite3* db = nullptr;
  std::set<std::string> names;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT DISTINCT s.name FROM points_raw p JOIN series s ON s.id = p.series_id", -1,
                       &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW)
      names.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(db);
  return names;
}

// The scripted rac in a platform folder of its own, answering one cluster
// with one session and one connection.
fs::path scripted_rac(const fs::path& root) {
  const auto rac_dir = root / "platform" / "8.3.24.1467" / "bin";
  fs::create_directories(rac_dir);
  fs::create_symlink(qel_fake_rac::program_path(), rac_dir / "rac");
  const nlohmann::json rules = {
      {{"has", {"cluster", "list"}}, {"stdout", "cluster : c-1\nhost : srv\nport : 1541\n"}},
      {{"has", {"session", "list", "--cluster="}}, {"stdout", "session : s1\ninfobase : ib-a\n"}},
      {{"has", {"connection", "list", "--cluster="}}, {"stdout", "connection : k1\n"}},
  };
  std::ofstream(rac_dir / "rac-script.json") << nlohmann::json{{"rules", rules}}.dump();
  return rac_dir / "rac";
}

// Measuring mode shortens every period, so the ticks come within seconds.
void measure(const fs::path& data) {
  auto store = qel_metrics_store::MetricsStore::open(data / "metrics.sqlite", {}, qel_platform::system_clock());
  ASSERT_TRUE(store.has_value());
  const auto now = qel_platform::unix_seconds(*qel_platform::system_clock());
  ASSERT_TRUE(store->meta_set("measure_until", std::to_string(now + 3600)).has_value());
}

std::expected<process::Child, std::error_code> start_collector(const fs::path& root) {
  return process::Child::spawn({.program = qel_platform::testing::built_program("QEL_EXECUTOR_BINARY"),
                                .args = {"--collector"},
                                .inherit_environment = false,
                                .set_environment = testing::collector_environment(root),
                                .stdin_mode = process::Stdio::Null,
                                .stdout_mode = process::Stdio::Null});
}

// The collector's log until every wanted series has points, or eight
// batches were written without them.
std::string read_until_points(process::Child& child, const fs::path& store, const std::set<std::string>& wanted) {
  const auto has_all = [&] {
    const auto names = series_with_points(store);
    return std::ranges::all_of(wanted, [&](const std::string& name) { return names.contains(name); });
  };
  std::string seen;
  for (int batches = 0; batches < 8 && !has_all();) {
    auto line = child.read_stderr_line();
    if (!line || !*line) break;
    seen += **line + "\n";
    if ((*line)->find("batch written") != std::string::npos) ++batches;
  }
  return seen;
}

// Runs the collector until the wanted series have points, stops it with
// SIGTERM and checks that it ended well with all of them written.
void collect_until_stopped(const fs::path& root, const fs::path& data, const std::set<std::string>& wanted) {
  auto child = start_collector(root);
  ASSERT_TRUE(child.has_value());
  const auto seen = read_until_points(*child, data / "metrics.sqlite", wanted);
  ASSERT_EQ(::kill(static_cast<pid_t>(child->id()), SIGTERM), 0);
  const auto rest = child->read_all_output();
  const auto status = child->wait();
  ASSERT_TRUE(status && status->code == 0)
      << "signal " << (status ? status->signal.value_or(0) : -1) << "\n"
      << seen << (rest ? rest->err : std::string("(output not read)"));
  const auto names = series_with_points(data / "metrics.sqlite");
  for (const auto& name : wanted) EXPECT_TRUE(names.contains(name)) << name << "\n" << seen;
}

TEST(CollectorEnvironment, ClusterAndDbmsPointsReachTheStore) {
  auto& pg = PgServer::shared();
  ASSERT_TRUE(pg.running());
  qel_platform::testing::TempDir dir("qel-executor-env-");
  const auto data = dir.path() / "local" / "com.qel.desktop";
  const auto rac = scripted_rac(dir.path());
  fs::create_directories(data);
  put_profile(data / "qel.db", {{"commit_state", "committed"},
                                {"cluster_address", "srv:1545"},
                                {"rac_path", rac.string()},
                                {"infobases", {{{"id", "ib-a"}, {"name", "buh"}}}},
                                {"dbms_kind", "PostgreSQL"},
                                {"db_host", "127.0.0.1"},
                                {"db_port", pg.port()},
                                {"db_name", "postgres"},
                                {"db_user_alias", pg.user()}});
  measure(data);
  collect_until_stopped(dir.path(), data, {"cluster.sessions", "cluster.connections", "cluster.buh.sessions",
                                           "db.sessions", "cpu.total"});
}

// A wrapper that starts rac and leaves behind a process holding its output
// for a minute: the polls still end within their limit, the points keep
// coming, a stop is not held up, and nothing the wrapper started is left.
TEST(CollectorEnvironment, ARacWrapperThatLeavesAChildHoldingItsOutputHoldsNothingUp) {
  qel_platform::testing::TempDir dir("qel-executor-env-");
  const auto data = dir.path() / "local" / "com.qel.desktop";
  const auto real = scripted_rac(dir.path());
  const auto wrapper = real.parent_path() / "rac-wrapper";
  const auto pids = real.parent_path() / "left.pids";
  const auto finished = real.parent_path() / "left.finished";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "(sleep 60; echo done > '" << finished.string() << "') &\n"
                         << "echo $! >> '" << pids.string() << "'\n"
                         << "exec '" << real.string() << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  fs::create_directories(data);
  put_profile(data / "qel.db", {{"commit_state", "committed"},
                                {"cluster_address", "srv:1545"},
                                {"rac_path", wrapper.string()},
                                {"infobases", {{{"id", "ib-a"}, {"name", "buh"}}}}});
  measure(data);
  collect_until_stopped(dir.path(), data, {"cluster.sessions", "cluster.connections", "cluster.buh.sessions"});
  std::ifstream left(pids);
  std::size_t runs = 0;
  for (std::string pid; std::getline(left, pid); ++runs) {
    EXPECT_FALSE(fs::exists("/proc/" + pid + "/cmdline") && !fs::is_empty("/proc/" + pid + "/cmdline")) << pid;
  }
  EXPECT_GE(runs, 3U);
  EXPECT_FALSE(fs::exists(finished));  // no leftover lived to its end
}

}  // namespace
}  // namespace qel_executor::main
