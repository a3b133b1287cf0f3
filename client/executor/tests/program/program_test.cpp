// qel-executor run as a process: its command line, the skeleton run and the
// life of collector mode under signals, stop requests and a second copy.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qel_base/version.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/event_log.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "qel_platform/testing/built_program.hpp"

namespace qel_executor::main {
namespace {

namespace fs = std::filesystem;
namespace process = qel_platform::process;

using qel_platform::testing::TempDir;

struct Finished {
  int code = -1;
  std::string out;
  std::string err;
};

class ProgramTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment() const {
    return {{"LOCALAPPDATA", (dir_.path() / "local").string()},
            {"PROGRAMDATA", (dir_.path() / "machine").string()},
            {"PATH", "/usr/bin:/bin"},
            {"NO_COLOR", "1"},
            {"QEL_SENTRY_DSN", ""}};
  }
  fs::path data_dir() const { return dir_.path() / "local" / "com.qel.desktop"; }
  fs::path store_path() const { return data_dir() / "metrics.sqlite"; }

  process::Child start(const std::vector<std::string>& args) const {
    auto child = process::Child::spawn({.program = qel_platform::testing::built_program("QEL_EXECUTOR_BINARY"),
                                        .args = args,
                                        .inherit_environment = false,
                                        .set_environment = environment(),
                                        .stdin_mode = process::Stdio::Null,
                                        .stdout_mode = process::Stdio::Null});
    EXPECT_TRUE(child.has_value());
    return std::move(*child);
  }

  Finished run(const std::vector<std::string>& args) const {
    auto child = process::Child::spawn({.program = qel_platform::testing::built_program("QEL_EXECUTOR_BINARY"),
                                        .args = args,
                                        .inherit_environment = false,
                                        .set_environment = environment(),
                                        .stdin_mode = process::Stdio::Null});
    Finished done;
    if (!child) return done;
    auto output = child->read_all_output();
    const auto status = child->wait();
    if (output) {
      done.out = std::move(output->out);
      done.err = std::move(output->err);
    }
    if (status && status->code) done.code = *status->code;
    return done;
  }

  // Reads the child's log lines until one holds `text`; everything read.
  static std::string read_until(process::Child& child, std::string_view text) {
    std::string seen;
    for (;;) {
      auto line = child.read_stderr_line();
      if (!line || !*line) return seen;
      seen += **line + "\n";
      if ((*line)->find(text) != std::string::npos) return seen;
    }
  }

  static std::string read_rest(process::Child& child) {
    std::string seen;
    for (;;) {
      auto line = child.read_stderr_line();
      if (!line || !*line) return seen;
      seen += **line + "\n";
    }
  }

  static int exit_code(process::Child& child) {
    const auto status = child.wait();
    return status && status->code ? *status->code : -1;
  }

  std::optional<std::string> heartbeat() const {
    auto store = qel_metrics_store::MetricsStore::open(store_path(), {}, qel_platform::system_clock());
    if (!store) return "store not opened";
    auto value = store->meta_get("service_heartbeat");
    return value ? *value : std::optional<std::string>("not read");
  }

  TempDir dir_;
};

std::string usage() {
  return "qel-executor [--collector [--program-dir <путь>]]\n"
         "\n"
         "  --collector    фоновый сборщик показателей: пишет в metrics.sqlite каталога данных пользователя, без сети "
         "и интерфейса\n"
         "  --program-dir  папка программы, где лежат переходники и встроенный интерпретатор\n"
         "  --version      номер выпуска одной строкой\n"
         "  --help         эта подсказка\n";
}

std::string usage_error(const std::string& text) {
  return "qel-executor: неизвестный аргумент «" + text + "»\n\n" + usage() + "\n";
}

TEST_F(ProgramTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string version = std::string(qel_base::kProductVersion) + "\n";
  const Case cases[] = {
      {{"--help"}, 0, usage(), ""},
      {{"-h", "--bogus"}, 0, usage(), ""},
      {{"--version"}, 0, version, ""},
      {{"--collector", "-V"}, 0, version, ""},
      {{"--bogus", "--help"}, 2, "", usage_error("--bogus")},
      {{"--collector", "--program-dir"}, 2, "", usage_error("--program-dir без пути")},
      {{"--collector", "--program-dir", ""}, 2, "", usage_error("--program-dir без пути")},
      {{"--program-dir", "/opt/qel"}, 2, "", usage_error("--program-dir без --collector")},
      {{"--program-dir", "--collector"}, 2, "", usage_error("--program-dir без --collector")},
      {{"--collector=1"}, 2, "", usage_error("--collector=1")},
  };
  for (const auto& c : cases) {
    const auto done = run(c.args);
    EXPECT_EQ(done.code, c.code) << c.args.front();
    EXPECT_EQ(done.out, c.out) << c.args.front();
    EXPECT_EQ(done.err, c.err) << c.args.front();
  }
  EXPECT_FALSE(fs::exists(data_dir() / "logs")) << "answered before logging starts";
}

TEST_F(ProgramTest, SkeletonBuildsTheTableAndEnds) {
  const auto done = run({});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_NE(done.err.find("qel-executor: skeleton runtime started"), std::string::npos) << done.err;
  EXPECT_NE(done.err.find("qel-executor: skeleton runtime exiting"), std::string::npos) << done.err;
  EXPECT_FALSE(fs::exists(data_dir() / "qel.db"));
  EXPECT_FALSE(fs::exists(store_path()));
  bool client_log = false;
  for (const auto& entry : fs::directory_iterator(data_dir() / "logs"))
    client_log = client_log || entry.path().filename().string().starts_with("client");
  EXPECT_TRUE(client_log);
}

TEST_F(ProgramTest, EachSignalStopsTheCollectorAndClearsItsHeartbeat) {
  const std::pair<int, std::string> signals[] = {
      {SIGTERM, "SIGTERM: service stop or shutdown"}, {SIGINT, "ctrl_c"}, {SIGHUP, "SIGHUP: terminal closed"}};
  for (const auto& [number, reason] : signals) {
    auto child = start({"--collector"});
    const auto started = read_until(child, "background jobs started");
    ASSERT_NE(started.find("service alive lock held"), std::string::npos) << started;
    {
      // A heartbeat as a writing service leaves it, so the clearing shows.
      auto store = qel_metrics_store::MetricsStore::open(store_path(), {}, qel_platform::system_clock());
      ASSERT_TRUE(store.has_value());
      ASSERT_TRUE(store->meta_set("service_heartbeat", "1").has_value());
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(child.id()), number), 0);
    const auto rest = read_rest(child);
    EXPECT_EQ(exit_code(child), 0) << rest;
    EXPECT_NE(rest.find("reason=\"" + reason + "\""), std::string::npos) << rest;
    EXPECT_NE(rest.find("qel-executor --collector: stopped"), std::string::npos) << rest;
    EXPECT_EQ(heartbeat(), std::nullopt);
  }
}

// The OS-log history reads the systemd journal; a machine without one says so
// once and runs the other jobs.
TEST_F(ProgramTest, CollectorStartsTheOsLogHistoryWhereAJournalRuns) {
  auto child = start({"--collector"});
  const auto started = read_until(child, "background jobs started");
  child.kill();
  (void)child.wait();
  if (qel_platform::event_log::system_api() == nullptr) {
    EXPECT_NE(started.find("oslog=false"), std::string::npos) << started;
    EXPECT_NE(started.find("no systemd journal on this machine"), std::string::npos) << started;
    GTEST_SKIP() << "no systemd journal runs on this machine";
  }
  EXPECT_NE(started.find("oslog=true"), std::string::npos) << started;
  EXPECT_NE(started.find("oslog cron spawned"), std::string::npos) << started;
}

TEST_F(ProgramTest, StopRequestEndsARunningCollectorAndKeepsANewOneAway) {
  auto child = start({"--collector"});
  read_until(child, "background jobs started");
  const auto now = qel_platform::unix_seconds(*qel_platform::system_clock());
  {
    auto store = qel_metrics_store::MetricsStore::open(store_path(), {}, qel_platform::system_clock());
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->meta_set("service_stop_until", std::to_string(now + 600)).has_value());
  }
  const auto rest = read_rest(child);
  EXPECT_EQ(exit_code(child), 0);
  EXPECT_NE(rest.find("reason=\"stop requested by the app\""), std::string::npos) << rest;

  const auto again = run({"--collector"});
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.err.find("decision=\"StandAside\""), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("background jobs started"), std::string::npos) << again.err;
}

TEST_F(ProgramTest, ASecondCollectorWaitsForTheLockBeforeItStarts) {
  auto first = start({"--collector"});
  read_until(first, "background jobs started");
  auto second = start({"--collector"});
  const auto waiting = read_until(second, "service alive lock is busy; waiting for it before starting the jobs");
  EXPECT_EQ(waiting.find("background jobs started"), std::string::npos) << waiting;
  first.kill();
  (void)first.wait();
  const auto took_over = read_until(second, "background jobs started");
  EXPECT_NE(took_over.find("service alive lock held after retry"), std::string::npos) << took_over;
  ASSERT_EQ(::kill(static_cast<pid_t>(second.id()), SIGTERM), 0);
  read_rest(second);
  EXPECT_EQ(exit_code(second), 0);
}

}  // namespace
}  // namespace qel_executor::main
