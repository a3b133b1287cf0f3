// The writer-role arbitration on real files: the heartbeat in the store and
// the service-alive lock held by a second process.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "collector_fixture.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::runner {
namespace {

using namespace std::chrono_literals;
namespace ms = qel_metrics_store;

// A source with one constant reading: rows in the store then depend on the arbitration alone and
// not on the machine.
class FixedHost final : public HostSource {
 public:
  void sample(SampleList& out) override { out.emplace_back("cpu.total", 5.0); }
  void rediscover() override {}
  std::optional<std::uint32_t> processors() const override { return 1; }
};

// The metrics store's second-process helper: named by the environment, or
// built beside this program.
std::filesystem::path test_writer() {
  // An empty variable counts as unset and falls through to the path beside this program.
  if (const char* named = std::getenv("QEL_METRICS_TEST_WRITER"); named != nullptr && *named != '\0') return named;
  const auto self = qel_platform::process::current_executable().value();
  // The first parent is this program's folder, the second the one above it, where the helper's
  // folder is a neighbour.
  return self.parent_path().parent_path() / "metrics-store" / "qel_metrics_store_test_writer";
}

// Holds the service-alive lock of a store in a process of its own.
class LockHolder {
 public:
  // Returns only after the helper has printed its first line, so a test that sees "held" knows the
  // lock was taken before the runner starts.
  explicit LockHolder(const std::filesystem::path& store_path) {
    qel_platform::process::SpawnOptions options;
    options.program = test_writer();
    // The lock file's path is derived from the store's path by the store library itself, so the
    // helper gets the very file that belongs to this store.
    options.args = {"hold", ms::single_writer::lock_path_for(store_path).string()};
    options.stderr_mode = qel_platform::process::Stdio::Null;
    child_.emplace(qel_platform::process::Child::spawn(options).value());
    line_ = child_->read_stdout_line().value().value_or("");
  }
  ~LockHolder() {
    // Input is closed before the wait: it is the only sign to finish that the helper gets from
    // here, and waiting first could block.
    child_->close_stdin();
    (void)child_->wait();
  }
  const std::string& line() const { return line_; }

 private:
  std::optional<qel_platform::process::Child> child_;
  std::string line_;
};

// Reads the file through SQLite directly and read-only, so counting neither changes the store nor
// takes part in the arbitration. A query without a row gives -1, which the test's "> 0" treats as
// nothing written.
std::int64_t count_points(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM points_raw", -1, &statement, nullptr);
  const std::int64_t n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return n;
}

TEST(RunnerArbitration, HeartbeatAgeLockAndRoleDecideWhoWrites) {
  ASSERT_TRUE(std::filesystem::exists(test_writer())) << "build qel_metrics_store_test_writer: " << test_writer();
  struct Case {
    bool is_service;
    std::optional<std::int64_t> age;
    bool lock_held;
    bool writes;
  };
  // For a program that is not the service, a heartbeat 60 seconds old is enough to keep it from
  // writing, and a held lock does so at any age, even with no heartbeat. At 100 seconds or more
  // without the lock it takes over. The service writes in both of its cases, with a fresh
  // heartbeat and a held lock too.
  const Case cases[] = {
      {false, 60, false, false},          {false, 60, true, false},  {false, 100, false, true},
      {false, 100, true, false},          {false, std::nullopt, false, true},
      {false, std::nullopt, true, false}, {false, 901, true, false}, {false, 901, false, true},
      {true, 60, true, true},             {true, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "service " << c.is_service << " age " << c.age.value_or(-1) << " lock "
                                    << c.lock_held);
    testing::TempDir dir;
    auto pacer = std::make_shared<testing::FakePacer>();
    const auto path = dir.path() / "metrics.sqlite";
    const std::int64_t start = qel_platform::unix_seconds(pacer->clock());
    {
      // Seeding creates the database and closes it again before the helper and the runner start.
      // Without an age no heartbeat is written at all.
      auto seed = ms::MetricsStore::open(path, {}, pacer->shared_clock()).value();
      if (c.age) {
        ASSERT_TRUE(seed.meta_set("service_heartbeat", std::to_string(start - *c.age)));
      }
    }
    // Declared after the folder and so destroyed before it: the helper has ended by the time the
    // folder goes.
    std::optional<LockHolder> holder;
    if (c.lock_held) {
      holder.emplace(path);
      ASSERT_EQ(holder->line(), "held");
    }
    qel_observability::testing::ScopedCapture capture;
    RunnerConfig config;
    config.store_path = path;
    config.is_service = c.is_service;
    config.lower_priority = false;
    config.pacer = pacer;
    config.open_store = metrics_store_opener(pacer->shared_clock());
    config.make_sources = [] { return Sources{std::make_unique<FixedHost>(), nullptr, nullptr}; };
    auto [stop, receiver] = stop_channel();
    // Set before run, which occupies this thread until the stop arrives; the waits inside it are
    // the test's only chance to act. At 25 seconds a heartbeat that began at 60 is about 85
    // seconds old, still below the 100 of the next case.
    pacer->on_wait = [&](std::chrono::nanoseconds) {
      if (qel_platform::unix_seconds(pacer->clock()) >= start + 25) stop.send();
    };
    run(std::move(config), std::move(receiver));
    EXPECT_EQ(count_points(path) > 0, c.writes);
  }
}

}  // namespace
}  // namespace qel_executor::collector::runner
