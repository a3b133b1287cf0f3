/*
 * Drives the collector's run loop on a fake clock and checks what it samples, writes, logs and
 * waits for. The fixture builds a config whose factories hand the loop counting sources and a
 * wrapper around the fixture's own store, so a test can script refusals beforehand and read the
 * results after the loop returns. Time moves through the pacer's waits, and the wait callback is
 * where tests change the store or send the stop. The cases cover the normal rhythm, a store that
 * will not open, and the choice between writing and silence.
 */
#include <gtest/gtest.h>

#include "collector_fixture.hpp"
#include "fake_runner_store.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

using qel_observability::Level;
using namespace std::chrono_literals;
constexpr std::string_view kRunnerLoopTarget = "qel::collector";

// Counts into an integer of the fixture, because the loop owns the source and the total must still
// be readable after the loop has ended. The integer has to outlive the source.
class CountingHost final : public HostSource {
 public:
  explicit CountingHost(int& samples) : samples_(samples) {}
  void sample(SampleList& out) override {
    ++samples_;
    out.emplace_back("cpu.total", 12.5);
  }
  void rediscover() override {}
  std::optional<std::uint32_t> processors() const override { return 4; }

 private:
  int& samples_;
};

class CountingCluster final : public ClusterSource {
 public:
  explicit CountingCluster(int& polls) : polls_(polls) {}
  std::optional<ClusterCounts> poll() override {
    ++polls_;
    // The reply names one infobase although config() labels two, which lets the first test see
    // what becomes of a label the cluster did not mention.
    return ClusterCounts{3, 4, 2, {{"Бухгалтерия", 2}}};
  }
  bool polls_without_login() const override { return false; }

 private:
  int& polls_;
};

class RunnerLoopTest : public ::testing::Test {
 protected:
  RunnerConfig config() {
    RunnerConfig c;
    c.store_path = dir_.path() / "metrics.sqlite";
    c.lower_priority = false;
    c.collector_writing = writing_;
    c.pacer = pacer_;
    c.open_store = [this](const std::filesystem::path&, bool) -> StoreResult<std::unique_ptr<RunnerStore>> {
      // Failures are used up one per attempt: a value of 2 would give two busy answers and then a
      // store, while 1'000 outlasts the retry tests.
      if (open_failures_ > 0) {
        --open_failures_;
        return std::unexpected(testing::busy_error());
      }
      // The loop gets a wrapper it can own and destroy, while the recorded data stays in store_
      // for the assertions.
      return std::make_unique<testing::LentStore>(store_);
    };
    c.make_sources = [this] {
      Sources s;
      s.host = std::make_unique<CountingHost>(host_samples_);
      s.cluster = std::make_unique<CountingCluster>(cluster_polls_);
      return s;
    };
    c.cluster_session_labels = {{"Бухгалтерия", "buh"}, {"Склад", "sklad"}};
    return c;
  }

  // Runs the loop until the fake clock has moved `length` past the start.
  void run_for(std::chrono::nanoseconds length, RunnerConfig c) {
    auto [stop, receiver] = stop_channel();
    // The limit counts from the current fake time, not from zero, because one test may run the
    // loop several times on the same pacer.
    const auto until = pacer_->clock().steady_now() + length;
    pacer_->on_wait = [&, until](std::chrono::nanoseconds) {
      if (pacer_->clock().steady_now() >= until) stop.send();
    };
    run(std::move(c), std::move(receiver));
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::FakePacer> pacer_ = std::make_shared<testing::FakePacer>();
  std::shared_ptr<std::atomic<bool>> writing_ = std::make_shared<std::atomic<bool>>(false);
  testing::FakeRunnerStore store_;
  int open_failures_ = 0;
  int host_samples_ = 0;
  int cluster_polls_ = 0;
  qel_observability::testing::ScopedCapture capture_;
};

TEST_F(RunnerLoopTest, TicksComeOneStepApartAndJobsOnTheirPeriods) {
  run_for(55s, config());
  // Ticks at 10 … 60 s; the stop comes in the wait after the sixth.
  EXPECT_EQ(host_samples_, 6);
  // The cluster job is first due at 60 s, so only the sixth tick polls.
  EXPECT_EQ(cluster_polls_, 1);
  EXPECT_EQ(store_.written_with_key("cpu.total"), 6U);
  EXPECT_EQ(store_.written_with_key("collector.tick_ms"), 6U);
  EXPECT_EQ(store_.written_with_key("cluster.buh.sessions"), 1U);
  // The poll's reply had no entry for this label's infobase, yet a point is written for it all the
  // same.
  EXPECT_EQ(store_.written_with_key("cluster.sklad.sessions"), 1U);
  // Batches at 30 s and 60 s, and the final flush.
  EXPECT_EQ(store_.batch_calls, 3);
  // The first poll reports that a login is needed, which is stored as an absent key: the log tells
  // of a save while the meta table holds nothing.
  EXPECT_EQ(store_.meta.count("rac.cluster_login_unneeded"), 0U);
  EXPECT_TRUE(capture_->contains(Level::Info, kRunnerLoopTarget, "cluster login note saved"));
  EXPECT_TRUE(capture_->contains(Level::Info, kRunnerLoopTarget, "collector started"));
  EXPECT_TRUE(capture_->contains(Level::Info, kRunnerLoopTarget, "collector stopped"));
  EXPECT_TRUE(writing_->load());
  const auto waits = pacer_->waits();
  ASSERT_FALSE(waits.empty());
  for (const auto w : waits) EXPECT_EQ(w, 10s);
}

TEST_F(RunnerLoopTest, StopDuringTheFirstOpenRetryEndsAtOnce) {
  open_failures_ = 1'000;
  auto [stop, receiver] = stop_channel();
  // The stop is already waiting when the loop starts. One open is still tried and its failure
  // logged, then the loop leaves without a tick.
  stop.send();
  run(config(), std::move(receiver));
  EXPECT_TRUE(capture_->contains(Level::Warn, kRunnerLoopTarget, "metrics store not opened; collector retries"));
  EXPECT_TRUE(capture_->contains(Level::Info, kRunnerLoopTarget, "collector stopped before the metrics store opened"));
  EXPECT_EQ(host_samples_, 0);
  EXPECT_EQ(store_.batch_calls, 0);
}

TEST_F(RunnerLoopTest, OpenRetriesDoubleUpToFiveMinutesAndTellTheCeilingOnce) {
  open_failures_ = 1'000;
  // The first seven waits add up to 910 s, so the extra second carries the loop into an eighth.
  // Doubling 160 s would give 320 s, which the ceiling cuts to 300 s.
  run_for(std::chrono::seconds(10 + 20 + 40 + 80 + 160 + 300 + 300 + 1), config());
  const std::vector<std::chrono::nanoseconds> expected{10s, 20s, 40s, 80s, 160s, 300s, 300s, 300s};
  EXPECT_EQ(pacer_->waits(), expected);
  std::vector<std::pair<Level, std::string>> seen;
  for (const auto& e : capture_->with_target(kRunnerLoopTarget)) {
    if (e.message.starts_with("metrics store")) seen.emplace_back(e.level, e.message);
  }
  ASSERT_EQ(seen.size(), 9U);
  EXPECT_EQ(seen[0].first, Level::Warn);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(seen[i].first, Level::Debug) << i;
  // The sixth failure is the first one followed by a 300 s wait, so it alone is raised to Error;
  // later failures at the ceiling drop back to Debug.
  EXPECT_EQ(seen[5], std::pair(Level::Error, std::string("metrics store still not opened at the retry ceiling")));
  for (int i = 6; i < 9; ++i) EXPECT_EQ(seen[i].first, Level::Debug) << i;
}

TEST_F(RunnerLoopTest, ArbitrationDecidesBetweenWritingAndSilence) {
  struct Case {
    const char* name;
    bool owns;
    std::optional<std::int64_t> age;
    bool alive;
    bool silent;
    std::string_view message;
  };
  // The writing case comes first on purpose of the flag check below: it leaves writing_ true, so
  // the next row passes only if going silent really lowers it.
  const Case cases[] = {
      {"free store", false, std::nullopt, false, false, "collector stopped"},
      {"fresh heartbeat", true, 60, false, true, "service heartbeat is fresh; collector goes silent and only reads"},
      {"stale but alive", true, 100, true, true,
       "service heartbeat is stale but the service process is alive; collector goes silent and only reads"},
      {"newer service", true, 100, false, true, "store belongs to a newer service; collector goes silent and only reads"},
      {"alive, long silent", true, 901, true, true,
       "service process is alive but has not written for a long time; metrics are not recorded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_->clear();
    // Each row starts from a blank store, but the pacer's clock runs on from the row before.
    store_ = {};
    host_samples_ = 0;
    store_.service_owns = c.owns;
    store_.alive = c.alive;
    // The first tick comes 10 s after the start, and the added 10 makes the age exact at that
    // moment. For age 60 the heartbeat lies 50 s back now and 60 s back at the tick.
    if (c.age) store_.heartbeat = qel_platform::unix_seconds(pacer_->clock()) + 10 - *c.age;
    run_for(35s, config());
    EXPECT_EQ(host_samples_ == 0, c.silent);
    EXPECT_EQ(writing_->load(), !c.silent);
    // Only the last row's text begins with "service process", so a live service is an Info matter
    // at 100 s of silence and a Warn at 901 s.
    EXPECT_TRUE(capture_->contains(c.silent && c.message.starts_with("service process") ? Level::Warn : Level::Info,
                                   kRunnerLoopTarget, c.message));
  }
}

TEST_F(RunnerLoopTest, BusyTakeoverWarnsOnceAndStaysSilentUntilItSucceeds) {
  store_.service_owns = true;
  store_.heartbeat = qel_platform::unix_seconds(pacer_->clock()) + 10 - 60;
  auto c = config();
  auto [stop, receiver] = stop_channel();
  int waits = 0;
  // Silent on the first tick; from the second the heartbeat is stale and
  // the role is busy twice before it is taken.
  pacer_->on_wait = [&](std::chrono::nanoseconds) {
    ++waits;
    // Wait n comes before tick n. Ticks 2 and 3 therefore meet the busy role, the error is lifted
    // before tick 4, and that tick takes it, which makes three attempts in all.
    if (waits == 2) {
      store_.service_owns = false;
      store_.role_error = testing::busy_error();
    }
    if (waits == 4) store_.role_error.reset();
    if (waits == 6) stop.send();
  };
  run(std::move(c), std::move(receiver));
  EXPECT_EQ(store_.role_takes, 3);
  EXPECT_EQ(capture_->with_target(kRunnerLoopTarget).size() > 0, true);
  int warns = 0;
  int debugs = 0;
  int tries = 0;
  for (const auto& e : capture_->with_target(kRunnerLoopTarget)) {
    warns += e.message == "writer role not recorded" ? 1 : 0;
    debugs += e.message == "writer role still not recorded" ? 1 : 0;
    tries += e.message == "service heartbeat is stale; collector tries to take the writer role" ? 1 : 0;
  }
  // The first refusal warns and the second is only a Debug line; the attempt itself is announced
  // once, not on each tick.
  EXPECT_EQ(warns, 1);
  EXPECT_EQ(debugs, 1);
  EXPECT_EQ(tries, 1);
  EXPECT_GT(host_samples_, 0);
}

TEST_F(RunnerLoopTest, StopWhileSilentWithPendingPointsWarnsAndWritesNothing) {
  store_.service_owns = true;
  store_.heartbeat = qel_platform::unix_seconds(pacer_->clock());
  // The single busy error meets the flush made on going silent, so the pending point stays in
  // memory. The later stop must report it and not write it, since the service still holds the
  // store.
  store_.batch_errors = {testing::busy_error()};
  store_.pending.push_back({"cpu.total", 1, 1.0});
  run_for(15s, config());
  EXPECT_TRUE(capture_->contains(Level::Warn, kRunnerLoopTarget,
                                 "flush before going silent failed; unwritten data stays in memory until writing "
                                 "resumes and is lost if the collector stops while silent"));
  EXPECT_TRUE(capture_->contains(Level::Warn, kRunnerLoopTarget, "collector stopped while silent; pending data not written"));
  EXPECT_TRUE(store_.written.empty());
}

}  // namespace
}  // namespace qel_executor::collector::runner
