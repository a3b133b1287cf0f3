// The snapshot task over a scripted source: the client's skip rule, the
// failure and restore reporting, the written moments and the request
// cooldown on a moved clock.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <filesystem>

#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_executor::collector::db_snapshot {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ms = qel_metrics_store;
using namespace std::chrono_literals;
using qel_observability::Level;

// Log target by which the tests pick the task's own records out of the capture.
constexpr const char* kTarget = "qel::collector::db::snapshot";

// Stands in for the DBMS. Activity answers are consumed from a queue, while the settings answer
// stays the same until a test replaces it; the counters show how often the task asked.
class ScriptedSource final : public DbSnapshotSource {
 public:
  std::deque<std::expected<ActivityAnswers, DbSnapshotError>> activity;
  SettingsAnswer settings = NotSqlServer{};
  int activity_calls = 0;
  int settings_calls = 0;

  asio::awaitable<std::expected<ActivityAnswers, DbSnapshotError>> activity_snapshot() override {
    ++activity_calls;
    // An exhausted queue means success with no sessions, so a test queues just the failures that
    // should come before it.
    if (activity.empty()) co_return ActivityAnswers{Json{{"sessions", Json::array()}}, Json::object(), DbmsKind::Mssql};
    auto out = activity.front();
    activity.pop_front();
    co_return out;
  }
  asio::awaitable<SettingsAnswer> server_settings() override {
    ++settings_calls;
    co_return settings;
  }
};

// Accepts any settings and returns the preset merge result without touching the store, so a test
// chooses how the merge ends.
class CountingSink final : public SettingsSink {
 public:
  std::optional<std::string> check(const Json&) const override { return std::nullopt; }
  std::expected<Merged, std::string> merge(ms::MetricsStore&, const Json&, std::int64_t) override { return merged; }
  std::expected<Merged, std::string> merged = Merged{true, 1};
};

class SnapshotTask : public ::testing::Test {
 protected:
  SnapshotTask() {
    // The process id and the test name keep tests that run in parallel apart. The removal below
    // clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("qel-dbsnap-" + std::to_string(qel_platform::process::current_process_id()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    c.store_path = dir_ / "metrics.sqlite";
    c.version = "1.0.0";
    c.source = source;
    c.settings = sink;
    c.timer = timer;
    c.clock = clock;
  }
  ~SnapshotTask() override {
    // The database has to be closed before its directory goes, because some platforms refuse to
    // delete an open file.
    c.store.reset();
    fs::remove_all(dir_);
  }
  ms::MetricsStore& store() {
    // Opened on first use: a test that never calls this helper has no store file on disk, which
    // the test of the missing file depends on.
    if (!c.store) c.store.emplace(*ms::MetricsStore::open(c.store_path, {}, clock));
    return *c.store;
  }
  std::int64_t now() const { return qel_platform::unix_seconds(*clock); }
  void run(asio::awaitable<void> task) {
    asio::co_spawn(io, std::move(task), asio::detached);
    // An io_context that has run out of work stays stopped, and run would return at once on the
    // second call without this restart.
    io.restart();
    io.run();
  }
  std::vector<ms::StoredMoment> moments(std::string_view kind) { return *ms::moments::latest_of_kind(store(), kind, 50); }

  asio::io_context io;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<qel_exec_proto::ManualTimer> timer = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  DbSnapshotContext c;
  fs::path dir_;
};

TEST_F(SnapshotTask, ClientSkipRule) {
  // Ages are seconds before the current time of the fake clock. An empty optional leaves its key
  // out of the store.
  struct Case {
    std::string name;
    std::optional<std::int64_t> heartbeat_age;
    std::optional<std::int64_t> mark_age;
    bool measuring;
    std::optional<std::string> service_version;
    bool skip;
  };
  // The rows sit on both sides of the limits: a heartbeat is fresh at 90 s and stale at 91 s,
  // while measuring the limit drops to 30 s, and the snapshot mark is fresh up to 900 s.
  for (const Case& t : {Case{"fresh_heartbeat_and_mark", 90, 900, false, {}, true},
                        Case{"stale_heartbeat", 91, 10, false, {}, false},
                        Case{"measuring_shortens_the_heartbeat", 31, 10, true, {}, false},
                        Case{"measuring_fresh", 30, 10, true, {}, true},
                        Case{"stale_mark", 10, 901, false, {}, false},
                        Case{"a_future_heartbeat_is_fresh", -50, 10, false, {}, true},
                        Case{"newer_service_without_life", 86400, {}, false, std::string("9.0.0"), true},
                        Case{"older_service", {}, {}, false, std::string("0.9.0"), false}}) {
    // All cases share one store, so the keys left by the previous case must go first or they would
    // decide this one.
    ASSERT_TRUE(store().meta_delete("service_heartbeat"));
    ASSERT_TRUE(store().meta_delete("service_db_snapshot"));
    ASSERT_TRUE(store().meta_delete("measure_until"));
    ASSERT_TRUE(store().meta_delete("service_version"));
    // The age of -50 puts the heartbeat 50 s ahead of now, and that still counts as fresh.
    if (t.heartbeat_age) { ASSERT_TRUE(store().meta_set("service_heartbeat", std::to_string(now() - *t.heartbeat_age))); }
    if (t.mark_age) { ASSERT_TRUE(store().meta_set("service_db_snapshot", std::to_string(now() - *t.mark_age))); }
    if (t.measuring) { ASSERT_TRUE(store().meta_set("measure_until", std::to_string(now() + 100))); }
    // The client here is version 1.0.0. A service at 9.0.0 makes it skip even with a day-old
    // heartbeat and no snapshot mark; one at 0.9.0 does not.
    if (t.service_version) { ASSERT_TRUE(store().meta_set("service_version", *t.service_version)); }
    EXPECT_EQ(client_should_skip(c, now()), t.skip) << t.name;
  }
  c.is_service = true;
  EXPECT_FALSE(client_should_skip(c, now()));
}

TEST_F(SnapshotTask, NoStoreFileIsNoSkipAndCreatesNone) {
  // The rule has to look for the file before opening it, since opening would create the very file
  // whose absence is checked below.
  EXPECT_FALSE(client_should_skip(c, now()));
  EXPECT_FALSE(fs::exists(c.store_path));
}

TEST_F(SnapshotTask, FailuresThenSuccess) {
  qel_observability::testing::ScopedCapture logs;
  // Three failures are queued for five runs, so the fourth and fifth succeed on the source's
  // default answer.
  for (int i = 0; i < 3; ++i) source->activity.push_back(std::unexpected(DbSnapshotError{Failed{"x"}}));
  store();
  for (int i = 0; i < 5; ++i) run(take_activity_snapshot(c, std::nullopt, now()));
  std::vector<std::pair<Level, std::string>> seen;
  for (const auto& e : logs->with_target(kTarget)) {
    // Records of written snapshots are left out so that the order of failure and restore messages
    // can be compared as a whole.
    if (e.message != "db snapshot written") seen.emplace_back(e.level, e.message);
  }
  // The first failure of a series is a warning and the repeats drop to debug. The first success
  // after it reports the restore, and the fifth run adds nothing.
  EXPECT_EQ(seen, (std::vector<std::pair<Level, std::string>>{{Level::Warn, "db snapshot failed"},
                                                               {Level::Debug, "db snapshot failed"},
                                                               {Level::Debug, "db snapshot failed"},
                                                               {Level::Info, "db snapshots restored"}}));
  EXPECT_EQ(logs->find(Level::Warn, kTarget, "db snapshot failed")->field_text("error"), "снимок СУБД не получен: x");
  EXPECT_EQ(moments("db_snapshot").size(), 2u);
}

TEST_F(SnapshotTask, TheServiceMarksItsSnapshotsAndAlertsAreWarnMoments) {
  c.is_service = true;
  run(take_activity_snapshot(c, Blocked{4}, now()));
  // This is the key whose age the client's skip rule reads, so the service's write here is what
  // lets a client stand back.
  EXPECT_EQ(store().meta_get_i64("service_db_snapshot"), now());
  const auto written = moments("db_blocking");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].moment.title, "Блокировки в СУБД: 4 сеансов ждут");
  EXPECT_EQ(written[0].moment.level, "warn");
}

TEST_F(SnapshotTask, AMomentRefusedAsBusyIsWrittenAfterThePause) {
  qel_observability::testing::ScopedCapture logs;
  c.is_service = true;
  // With no busy timeout SQLite reports the lock at once. Otherwise it would wait inside the call
  // and block the only thread, which also has to release the lock further down.
  sqlite3_busy_timeout(store().connection(), 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(c.store_path.string().c_str(), &other), SQLITE_OK);
  // A second connection holds the whole database, so the first attempt to write the moment is
  // refused as busy.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  asio::co_spawn(io, take_activity_snapshot(c, std::nullopt, now()), asio::detached);
  io.restart();
  // Poll runs what is ready and returns while the task is still suspended on the manual timer.
  io.poll();
  EXPECT_EQ(timer->waiting(), 1u);  // the pause before the second attempt
  // A busy store is not yet a failed snapshot, so nothing is reported while an attempt remains.
  EXPECT_FALSE(logs->contains(Level::Warn, kTarget, "db snapshot failed"));
  // The lock must be released before the timer moves, or the second attempt would meet it again.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  timer->advance(c.busy_retry.pause);
  io.restart();
  io.poll();
  EXPECT_EQ(moments("db_snapshot").size(), 1u);
  EXPECT_TRUE(logs->contains(Level::Info, kTarget, "db snapshot written"));
}

TEST_F(SnapshotTask, NotConfiguredIsNotedOnceUntilASuccess) {
  qel_observability::testing::ScopedCapture logs;
  source->activity = {std::unexpected(DbSnapshotError{NotConfigured{"вид СУБД не указан"}}),
                      std::unexpected(DbSnapshotError{NotConfigured{"вид СУБД не указан"}})};
  // The settings path meets the same error between two activity runs. One record for all three
  // runs shows that both paths share the note.
  source->settings = DbSnapshotError{NotConfigured{"вид СУБД не указан"}};
  run(take_activity_snapshot(c, std::nullopt, now()));
  // The context and the time are parameters and not captures: a coroutine keeps its parameters in
  // its frame, while the captures would die with the temporary lambda.
  run([](DbSnapshotContext& ctx, std::int64_t t) -> asio::awaitable<void> {
    EXPECT_EQ(co_await settings_snapshot(ctx, 86400s, t), 86400s);
  }(c, now()));
  run(take_activity_snapshot(c, std::nullopt, now()));
  const auto noted = logs->with_target(kTarget);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].message, "db snapshots disabled: not configured");
  EXPECT_EQ(noted[0].field_text("why"), "вид СУБД не указан");
}

TEST_F(SnapshotTask, SettingsWaits) {
  struct Case {
    SettingsAnswer answer;
    std::expected<SettingsSink::Merged, std::string> merged;
    std::chrono::seconds wait;
  };
  // Of these answers just the merge result with a false flag shortens the wait, to 3600 s. A
  // failed merge and a failed query keep the full interval of 86400 s that was passed in.
  for (const Case& t : {Case{NotSqlServer{}, SettingsSink::Merged{}, 86400s},
                        Case{Json::object(), SettingsSink::Merged{true, 2}, 86400s},
                        Case{Json::object(), SettingsSink::Merged{false, 0}, 3600s},
                        Case{Json::object(), std::unexpected(std::string("busy")), 86400s},
                        Case{DbSnapshotError{Failed{"server_settings: timeout"}}, SettingsSink::Merged{}, 86400s}}) {
    source->settings = t.answer;
    sink->merged = t.merged;
    // Starts at zero, so a task that never reaches its end fails the comparison.
    std::chrono::seconds wait{};
    run([](DbSnapshotContext& ctx, std::int64_t at, std::chrono::seconds& out) -> asio::awaitable<void> {
      out = co_await settings_snapshot(ctx, 86400s, at);
    }(c, now(), wait));
    EXPECT_EQ(wait, t.wait);
  }
}

TEST_F(SnapshotTask, TheLoopServesBothDeadlinesThenRequestsWithACooldown) {
  qel_observability::testing::ScopedCapture logs;
  c.is_service = true;
  auto requests = std::make_shared<RequestChannel>(io.get_executor());
  DbSnapshotConfig config;
  // The context moves into the task. From here on the test steers it through the shared source,
  // timer and clock, which both sides still hold.
  ASSERT_TRUE(spawn(io.get_executor(), std::move(c), config, requests));
  io.poll();  // the task starts its first wait now
  // Moves the timer and the clock by the same amount before polling, so a woken task finds a time
  // that matches its deadline.
  const auto step = [&](std::chrono::seconds by) {
    timer->advance(by);
    clock->advance(by);
    io.restart();
    io.poll();
  };
  // Both first deadlines lie 120 s after the start: nothing is asked at 119 s, and at 120 s
  // activity and settings are asked once each.
  step(119s);
  EXPECT_EQ(source->activity_calls + source->settings_calls, 0);
  step(1s);
  EXPECT_EQ(source->activity_calls, 1);
  EXPECT_EQ(source->settings_calls, 1);
  // Served at once although a scheduled snapshot was taken at the same moment: scheduled snapshots
  // do not start the cooldown, served requests do.
  requests->send(LockWait{6000});
  step(0s);
  EXPECT_EQ(source->activity_calls, 2);
  // 119 s after the served request the next one is refused; one second later the same request
  // passes. The count of 3 then shows that the refused one was dropped and did not prolong the
  // cooldown.
  step(119s);
  requests->send(Blocked{2});
  step(0s);
  EXPECT_EQ(source->activity_calls, 2);
  EXPECT_TRUE(logs->contains(Level::Debug, kTarget, "db event snapshot skipped: cooldown"));
  EXPECT_EQ(logs->find(Level::Debug, kTarget, "db event snapshot skipped: cooldown")->field_text("t"),
            "Blocked { sessions: 2.0 }");
  step(1s);
  requests->send(Blocked{2});
  step(0s);
  EXPECT_EQ(source->activity_calls, 3);
  // The clock is now at 420 s, which is 120 + 300. The requests served in between have not moved
  // the schedule.
  step(180s);  // the scheduled one, 300 s after the first
  EXPECT_EQ(source->activity_calls, 4);
  // Losing the sender ends the requests but not the loop, which still takes its next scheduled
  // snapshot.
  requests->close_sender();
  step(300s);
  EXPECT_EQ(source->activity_calls, 5);
  io.stop();
}

}  // namespace
}  // namespace qel_executor::collector::db_snapshot
