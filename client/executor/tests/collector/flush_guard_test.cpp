// The flush's link to the techlog disk guard: each step's verdict goes out
// with the stored mark's state and the reopen time, and the guard's moments
// and marks come back into the store.
#include <gtest/gtest.h>

#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "collector_fixture.hpp"
#include "qel_exec_history/collector/store.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace dg = disk_guard;
namespace verdict = qel_exec_history::collector::thresholds_watch::verdict;
using qel_observability::Level;
// The same key goes to the watch, the guard state and each flushed sample, and it fits the norm's
// pattern "disk.{}.free" below. A mismatch would leave the step with no verdict for the guard's
// disk.
constexpr std::string_view kDisk = "disk.D.free";

class FlushGuardTest : public ::testing::Test {
 protected:
  // Runs anew for each test, so each starts with an empty database in its own directory. The
  // store, the schedule and the norms take their time from the pacer's clock, so no test waits for
  // real time.
  FlushGuardTest() {
    auto opened = qel_exec_history::collector::store::CollectorStore::open(dir_.path() / "metrics.sqlite", true, "test",
                                                                          pacer_->shared_clock());
    EXPECT_TRUE(opened);
    store_ = runner_store(std::move(*opened));
    // The guard half shares the verdict channel and the request queue with the fixture. The test
    // plays the guard's part through the same two objects: it pushes requests and receives
    // verdicts.
    state_.guard.emplace(dg::task::RunnerHalf{verdicts_, requests_});
    schedule_ = RunnerSchedule::build({}, pacer_->clock().steady_now());
    // With the due time at the largest value, no elapsed time in a test reaches it, so maintenance
    // cannot come due in the middle of a flush.
    schedule_.maintenance.due_ms = std::numeric_limits<std::uint64_t>::max();
    // Free space well above the norm: a Normal verdict every step.
    watch_.norms = {{.name = "disk", .key_pattern = "disk.{}.free", .unit = "MB", .warn = 1000, .alarm = 500,
                     .higher_is_worse = false}};
    // The norms are put in by hand, so their read time is set by hand too, from the same clock
    // that flush() uses for the step.
    watch_.norms_read_at = qel_platform::unix_seconds(pacer_->clock());
    watch_.set_disk_key(std::string(kDisk));
    state_.guard->disk_key = std::string(kDisk);
  }

  // One step with one sample. The 2000 MB lies above warn 1000 and alarm 500, and since lower is
  // worse here, the verdict is Normal. The elapsed and wall-clock times passed on all come from
  // the fake pacer.
  void flush() {
    TickContext tick{*store_, state_, schedule_, maintenance_, watch_, *pacer_, false};
    const auto now_ms = schedule_.elapsed_ms(pacer_->clock().steady_now());
    flush_batch(tick, 0, pacer_->clock().steady_now(), now_ms, qel_platform::unix_seconds(pacer_->clock()),
                {{std::string(kDisk), 2000.0}});
  }

  // Takes the next message by running the io_context until the receive has completed. The outer
  // optional tells whether the handler ran, the inner one is the channel's own answer; both empty
  // cases come back as nullopt, so a caller asserts on the result once.
  std::optional<dg::GuardMessage> received() {
    std::optional<std::optional<dg::GuardMessage>> out;
    boost::asio::co_spawn(io_, verdicts_->receive(), [&](std::exception_ptr, std::optional<dg::GuardMessage> m) {
      out.emplace(std::move(m));
    });
    io_.run();
    // run() leaves the context stopped once it has no more work. Without restart() the next call's
    // run() would return at once, and the case loop below calls this once per case.
    io_.restart();
    return out ? std::move(*out) : std::nullopt;
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::FakePacer> pacer_ = std::make_shared<testing::FakePacer>();
  std::unique_ptr<RunnerStore> store_;
  boost::asio::io_context io_;
  // Must stay below io_, whose executor it takes: members are built in declaration order and
  // destroyed in reverse, so the channel is built after the context.
  std::shared_ptr<dg::VerdictChannel> verdicts_ = std::make_shared<dg::VerdictChannel>(io_.get_executor());
  std::shared_ptr<dg::RequestQueue> requests_ = std::make_shared<dg::RequestQueue>();
  SamplerState state_;
  RunnerSchedule schedule_;
  maintenance::MaintenanceHandle maintenance_;
  qel_exec_history::collector::thresholds_watch::ThresholdWatch watch_{true, 300};
  qel_observability::testing::ScopedCapture capture_;
};

// The mark is matched to the guard's disk by its key. A mark for disk.E counts as no mark while
// the guard watches disk.D, and the flush also deletes it from the store. The reopen time is
// parsed strictly apart from outer spaces: " 123 " gives 123, while "12x" gives nothing rather
// than 12.
TEST_F(FlushGuardTest, VerdictCarriesTheStoredMarkAndReopenTime) {
  struct Case {
    const char* name;
    std::optional<std::string> mark;
    std::optional<std::string> reopened;
    dg::MarkState state;
    std::optional<std::int64_t> mark_ts;
    std::optional<std::int64_t> reopened_at;
    bool mark_kept;
  };
  const Case cases[] = {
      {"no mark", std::nullopt, std::nullopt, dg::MarkState::None, std::nullopt, std::nullopt, false},
      {"mark of this disk", R"({"key":"disk.D.free","outcome":"reverted","ts":100})", " 123 ", dg::MarkState::Stored,
       100, 123, true},
      {"mark of another disk", R"({"key":"disk.E.free","outcome":"reverted","ts":100})", "12x", dg::MarkState::None,
       std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so both keys are cleared first; otherwise the mark kept by the
    // second case would leak into the third.
    ASSERT_TRUE(store_->delete_meta(kGuardMarkKey));
    ASSERT_TRUE(store_->delete_meta(kGuardReopenedKey));
    if (c.mark) {
      ASSERT_TRUE(store_->set_meta(kGuardMarkKey, *c.mark));
    }
    if (c.reopened) {
      ASSERT_TRUE(store_->set_meta(kGuardReopenedKey, *c.reopened));
    }
    flush();
    const auto message = received();
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::holds_alternative<verdict::Normal>(message->verdict));
    EXPECT_EQ(message->mark_state, c.state);
    EXPECT_EQ(message->mark_ts, c.mark_ts);
    EXPECT_EQ(message->reopened_at, c.reopened_at);
    EXPECT_EQ(store_->get_meta(kGuardMarkKey)->has_value(), c.mark_kept);
  }
}

// Both kinds of request wait in the queue and one flush takes them both. The moment leaves nothing
// pending in the store, and the mark is stored as the exact text that was pushed. A mark request
// without text erases the stored mark.
TEST_F(FlushGuardTest, GuardMomentAndMarkAreStored) {
  ASSERT_TRUE(requests_->push(dg::MomentRequest{{.kind = "disk_guard", .level = "alarm", .source = "collector",
                                                 .ts = 100, .title = "t"}}));
  ASSERT_TRUE(requests_->push(dg::MarkRequest{R"({"key":"disk.D.free","outcome":"reverted","ts":100})"}));
  flush();
  EXPECT_EQ(store_->pending_moments(), 0u);
  EXPECT_EQ(*store_->get_meta(kGuardMarkKey), R"({"key":"disk.D.free","outcome":"reverted","ts":100})");
  ASSERT_TRUE(requests_->push(dg::MarkRequest{std::nullopt}));
  flush();
  EXPECT_FALSE(store_->get_meta(kGuardMarkKey)->has_value());
}

// A mark that cannot be written while the store is busy is held in waiting_mark, since it has
// already left the queue. The second flush writes it with no new request and then empties
// waiting_mark; losing it in between would lose the guard's outcome.
TEST_F(FlushGuardTest, MarkOfABusyStepWaitsForTheNextOne) {
  store_->mark_busy();
  ASSERT_TRUE(requests_->push(dg::MarkRequest{"{\"key\":\"disk.D.free\",\"ts\":1}"}));
  flush();
  EXPECT_FALSE(store_->get_meta(kGuardMarkKey)->has_value());
  EXPECT_EQ(state_.guard->waiting_mark, "{\"key\":\"disk.D.free\",\"ts\":1}");
  store_->clear_busy();
  flush();
  EXPECT_EQ(*store_->get_meta(kGuardMarkKey), "{\"key\":\"disk.D.free\",\"ts\":1}");
  EXPECT_FALSE(state_.guard->waiting_mark);
}

TEST_F(FlushGuardTest, GoneGuardCostsOnlyTheVerdict) {
  // Closing the receiving end stands for a guard that has ended. The flush must still return, with
  // a warning in the log as the sign of the dropped verdict.
  verdicts_->close_receiver();
  flush();
  EXPECT_TRUE(capture_->contains(Level::Warn, "qel::collector", "disk guard is gone; verdict dropped"));
}

}  // namespace
}  // namespace qel_executor::collector::runner
