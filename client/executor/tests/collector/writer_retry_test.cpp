/*
 * Covers the start and stop of the background jobs and the lock that lets one client process at a
 * time be the writer. A client takes the lock before its collector starts; if another holder has
 * it, a retry thread keeps trying and starts the jobs later, while a service runs without the
 * lock. The tests play the other process by holding the lock themselves, and read the outcome from
 * the handle, the captured log and the pauses recorded by the fake pacer.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "collector_fixture.hpp"
#include "fake_runner_store.hpp"
#include "qel_executor/collector/service/background_jobs.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::service {
namespace {

using qel_observability::Level;
using namespace std::chrono_literals;
constexpr std::string_view kTarget = "qel::collector";

// The wait is the pause cut short at 1800 s, so the notice due then is not late: at 1700 s a pause
// of 120 s becomes 100 s. Past the mark it is zero, never negative, and once the notice is logged
// the full pause applies again.
TEST(WriterRetry, WaitIsThePauseButEndsAtTheThirtyMinuteMark) {
  struct Case {
    std::chrono::nanoseconds since;
    std::uint64_t pause;
    bool notice_logged;
    std::chrono::nanoseconds wait;
  };
  const Case cases[] = {
      {0s, 1, false, 1s},
      {1000s, 120, false, 120s},
      {1700s, 120, false, 100s},
      {1799s + 500ms, 120, false, 500ms},
      {1799s + 500ms, 120, true, 120s},
      {1900s, 120, false, 0s},
  };
  for (const auto& c : cases) EXPECT_EQ(writer_retry::next_wait(c.since, c.pause, c.notice_logged), c.wait);
}

class BackgroundJobsTest : public ::testing::Test {
 protected:
  // Lends the fixture's store through a wrapper instead of handing it over, so jobs made from this
  // config must be stopped before the fixture goes.
  jobs::BackgroundJobsConfig config(bool is_service = false) {
    auto c = jobs::BackgroundJobsConfig::new_config(dir_.path(), is_service);
    c.pacer = pacer_;
    c.open_store = [this](const std::filesystem::path&, bool) -> runner::StoreResult<std::unique_ptr<runner::RunnerStore>> {
      return std::make_unique<testing::LentStore>(store_);
    };
    return c;
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::FakePacer> pacer_ = std::make_shared<testing::FakePacer>();
  testing::FakeRunnerStore store_;
  qel_observability::testing::ScopedCapture capture_;
};

TEST_F(BackgroundJobsTest, ServiceTakesNoLockAndStopsItsCollector) {
  pacer_->hold_waits = true;
  auto jobs = start_background_jobs(config(true));
  ASSERT_TRUE(jobs);
  EXPECT_TRUE(jobs->collector);
  EXPECT_FALSE(jobs->client_lock);
  std::move(*jobs).stop();
  const auto started = capture_->find(Level::Info, kTarget, "background jobs started");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->field_text("role"), "service");
  EXPECT_EQ(started->field_text("collector"), "true");
  EXPECT_TRUE(capture_->contains(Level::Info, kTarget, "collector stopped"));
  EXPECT_TRUE(capture_->contains(Level::Info, kTarget, "background jobs stopped"));
}

TEST_F(BackgroundJobsTest, ClientHoldsTheLockUntilItsJobsStop) {
  pacer_->hold_waits = true;
  auto jobs = start_background_jobs(config());
  ASSERT_TRUE(jobs);
  ASSERT_TRUE(jobs->client_lock);
  // The lock excludes a second attempt even from the same process, which is what lets these tests
  // check who holds it.
  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_client_lock(dir_.path())));
  std::move(*jobs).stop();
  EXPECT_TRUE(std::holds_alternative<ClientWriterLock>(acquire_client_lock(dir_.path())));
}

TEST_F(BackgroundJobsTest, LockThatCannotBeOpenedStartsTheJobsWithoutIt) {
  pacer_->hold_waits = true;
  auto c = config();
  // A folder that does not exist makes the lock file impossible to open. Unlike a busy lock, this
  // does not hold the jobs back.
  c.data_dir = dir_.path() / "missing" / "folder";
  auto jobs = start_background_jobs(c);
  ASSERT_TRUE(jobs);
  EXPECT_TRUE(jobs->collector);
  EXPECT_FALSE(jobs->client_lock);
  EXPECT_TRUE(capture_->contains(Level::Warn, kTarget, "client writer lock unavailable; background jobs start without it"));
  std::move(*jobs).stop();
}

TEST_F(BackgroundJobsTest, StopWhileTheRetryThreadWaitsTakesNoLockAndLogsOnlyTheStop) {
  // Held to the end of the test, so the retry thread can never win the lock.
  std::optional<ClientWriterLock> other(std::get<ClientWriterLock>(acquire_client_lock(dir_.path())));
  pacer_->hold_waits = true;
  auto jobs = start_background_jobs(config());
  ASSERT_TRUE(jobs && jobs->writer_retry);
  std::move(*jobs).stop();
  const auto events = capture_->with_target(kTarget);
  // One event in all: a retry cut off by the stop reports neither that the role is taken nor that
  // a collector has stopped.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].message, "background jobs stopped");
}

TEST_F(BackgroundJobsTest, EmptyHandleStopsWithItsMessageOnly) {
  BackgroundJobs{}.stop();
  ASSERT_EQ(capture_->with_target(kTarget).size(), 1U);
  EXPECT_TRUE(capture_->contains(Level::Info, kTarget, "background jobs stopped"));
}

TEST_F(BackgroundJobsTest, BusyLockLeavesARetryThreadThatStartsTheJobsOnceItFrees) {
  std::optional<ClientWriterLock> other(std::get<ClientWriterLock>(acquire_client_lock(dir_.path())));
  std::promise<void> collector_opened;
  std::once_flag opened_once;
  // Keeps the collector inside open_store until the test has looked at the log and the lock.
  std::promise<void> let_open;
  auto opened_future = let_open.get_future().share();
  auto c = config();
  c.open_store = [&](const std::filesystem::path&, bool) -> runner::StoreResult<std::unique_ptr<runner::RunnerStore>> {
    // The open ends with a busy error and may be tried again, and setting a promise twice would
    // throw.
    std::call_once(opened_once, [&] { collector_opened.set_value(); });
    opened_future.wait();
    return std::unexpected(testing::busy_error());
  };
  // Atomic because the pauses are counted on other threads than the test's own.
  std::atomic<int> retry_waits = 0;
  pacer_->on_wait = [&](std::chrono::nanoseconds) {
    // 30 half-second tries at start, then the lock frees during the eighth
    // pause of the retries.
    if (++retry_waits == 38) other.reset();
  };
  auto jobs = start_background_jobs(c);
  ASSERT_TRUE(jobs);
  EXPECT_TRUE(jobs->writer_retry);
  EXPECT_FALSE(jobs->collector);
  // The store is opened only after the lock is won, so from here on the messages and the lock can
  // be checked without a race.
  collector_opened.get_future().wait();
  EXPECT_TRUE(capture_->contains(Level::Warn, kTarget,
                                 "background jobs not started: another client process holds the writer role"));
  EXPECT_TRUE(capture_->contains(Level::Info, kTarget, "client writer role acquired after retry"));
  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_client_lock(dir_.path())));
  // Has to come before the stop, as the collector's thread is still blocked in open_store.
  let_open.set_value();
  std::move(*jobs).stop();
  // The caller never waited; the retry thread tried every half second for
  // 15 s, then after pauses that double up to 120 s.
  EXPECT_TRUE(pacer_->sleeps().empty());
  std::vector<std::chrono::nanoseconds> expected(30, 500ms);
  // Doubling from 64 s would give 128 s, which the cap turns into 120 s.
  for (const auto pause : {1s, 2s, 4s, 8s, 16s, 32s, 64s, 120s}) expected.push_back(pause);
  const auto waits = pacer_->waits();
  ASSERT_GE(waits.size(), expected.size());
  // Only the first 38 pauses belong to the retries, 30 short and 8 growing; the started jobs may
  // add more behind them.
  EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 38), expected);
  EXPECT_TRUE(std::holds_alternative<ClientWriterLock>(acquire_client_lock(dir_.path())));
}

}  // namespace
}  // namespace qel_executor::collector::service
