/*
 * Drives the store maintenance worker through its request queue and checks what it logs, counts
 * and answers. Tests queue a Pass or a Shrink on a handle, then use drain to wait until the worker
 * has got through them. The fixture's MaintenanceShared carries the signals both ways: the batch
 * flag and the gate make a pass yield, and the pass counter shows that passes ran. The size limits
 * that follow from the number of infobases are checked first, without a worker.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "collector_fixture.hpp"
#include "qel_executor/collector/maintenance/maintenance.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/testing/damage.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/testing/folder_bytes.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner::maintenance {
namespace {

using qel_observability::Level;
constexpr std::string_view kTarget = "qel::collector";
constexpr std::uint64_t kMiB = 1'048'576;

// One infobase gets 500 MiB and each further one 150 MiB more: 2 give 650, 3 give 800. Zero counts
// as one. The shrink limit is half the ceiling. With the count unknown there is no ceiling, yet a
// shrink still aims at 250 MiB, the value for one infobase.
TEST(MaintenanceLimits, CeilingAndShrinkLimitFollowTheInfobaseCount) {
  struct Case {
    std::optional<std::uint64_t> infobases;
    std::uint64_t ceiling;
    std::uint64_t shrink;
  };
  const Case cases[] = {
      {std::nullopt, std::numeric_limits<std::uint64_t>::max(), 262'144'000},
      {0, 524'288'000, 262'144'000},
      {1, 524'288'000, 262'144'000},
      {2, 681'574'400, 340'787'200},
      {3, 800 * kMiB, 400 * kMiB},
  };
  for (const auto& c : cases) {
    // 999 marks the case with an unknown count in the failure message.
    SCOPED_TRACE(c.infobases.value_or(999));
    EXPECT_EQ(worker_store_config(c.infobases, false).size_limit_bytes, c.ceiling);
    EXPECT_EQ(shrink_limit(c.infobases), c.shrink);
  }
  EXPECT_EQ(worker_store_config(1, true).role, qel_metrics_store::WriterRole::Service);
}

class MaintenanceWorkerTest : public ::testing::Test {
 protected:
  // Handles made in one test share shared_ and pacer_, so their passes add up in the same counter.
  MaintenanceHandle make_handle(bool is_service = false) {
    return handle_from_config(1, dir_.path() / "metrics.sqlite", is_service, false, shared_, pacer_);
  }

  qel_metrics_store::MetricsStore open_store() {
    return qel_metrics_store::MetricsStore::open(dir_.path() / "metrics.sqlite", {}, pacer_->shared_clock()).value();
  }

  // Requests run in order, so a shrink that answers ends after what was
  // queued before it.
  static ShrinkAnswer drain(MaintenanceHandle& handle) {
    // The future must be taken before the move, since the promise travels to the worker inside the
    // request.
    Shrink shrink;
    auto answer = shrink.reply.get_future();
    MaintenanceRequest pending = std::move(shrink);
    // request gives back what it could not queue and nothing when it took it, so a full queue
    // means trying again with the same object; its promise is still intact.
    while (auto back = request(handle, std::move(pending))) {
      pending = std::move(*back);
      std::this_thread::yield();
    }
    return answer.get();
  }

  // Declared first and so destroyed last, after the other members. Handles are locals of the tests
  // and are gone before any of these.
  testing::TempDir dir_;
  std::shared_ptr<testing::FakePacer> pacer_ = std::make_shared<testing::FakePacer>();
  std::shared_ptr<MaintenanceShared> shared_ = std::make_shared<MaintenanceShared>();
  qel_observability::testing::ScopedCapture capture_;
};

TEST_F(MaintenanceWorkerTest, PassRunsOnItsOwnThreadAndCountsTwice) {
  auto handle = make_handle();
  EXPECT_FALSE(request(handle, Pass{90}));
  ASSERT_TRUE(drain(handle));
  // A whole pass adds two and a shrink adds nothing, so the count is even again once the worker is
  // idle.
  EXPECT_EQ(shared_->pass_counter.load(), 2U);
  EXPECT_TRUE(capture_->contains(Level::Info, kTarget, "store maintenance worker started"));
  const auto done = capture_->find(Level::Info, kTarget, "store maintained");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->field("by_size") && done->field("duration_ms"));
  // Joining first makes sure that the worker has written its stop line before the log is searched.
  join(std::move(*handle.worker));
  EXPECT_TRUE(capture_->contains(Level::Info, kTarget, "store maintenance worker stopped"));
}

TEST_F(MaintenanceWorkerTest, PassIsSkippedSilentlyWhileTheServiceOwnsTheStore) {
  auto store = open_store();
  // The heartbeat is stored as text in unix seconds of the fake clock. At 60 seconds old it still
  // counts as a living service.
  ASSERT_TRUE(store.meta_set("service_heartbeat", std::to_string(qel_platform::unix_seconds(pacer_->clock()) - 60)));
  auto handle = make_handle();
  EXPECT_FALSE(request(handle, Pass{90}));
  // Just the pass gives way to the service; the shrink queued behind it is still carried out.
  ASSERT_TRUE(drain(handle));
  EXPECT_EQ(shared_->pass_counter.load(), 0U);
  EXPECT_FALSE(capture_->find(Level::Info, kTarget, "store maintained"));

  // The service itself never yields the store to a service.
  auto service = make_handle(true);
  EXPECT_FALSE(request(service, Pass{90}));
  ASSERT_TRUE(drain(service));
  EXPECT_EQ(shared_->pass_counter.load(), 2U);
}

TEST_F(MaintenanceWorkerTest, CancelledPassNamesWhyItYielded) {
  struct Case {
    bool batch_waiting;
    bool gate_holds;
    std::string_view reason;
  };
  // When both reasons hold, the batch is the one named.
  const Case cases[] = {
      {true, false, "store maintenance yields to the collector's batch; finished parts stay, the next pass continues"},
      {false, true,
       "store maintenance yields to the overloaded data disk; finished parts stay, the pass continues after it calms "
       "down"},
      {true, true, "store maintenance yields to the collector's batch; finished parts stay, the next pass continues"},
  };
  for (const auto& c : cases) {
    // The capture lives as long as the fixture, so without this a line from an earlier case could
    // satisfy the checks of the next.
    capture_->clear();
    shared_->batch_waiting = c.batch_waiting;
    shared_->heavy_work_postponed = [holds = c.gate_holds] { return holds; };
    auto handle = make_handle();
    EXPECT_FALSE(request(handle, Pass{90}));
    ASSERT_TRUE(drain(handle));
    EXPECT_TRUE(capture_->contains(Level::Info, kTarget, c.reason)) << c.reason;
    EXPECT_FALSE(capture_->find(Level::Info, kTarget, "store maintained"));
    // The counter runs on over the cases; what matters is that a pass that yields still closes its
    // count.
    EXPECT_EQ(shared_->pass_counter.load() % 2, 0U);
  }
}

TEST_F(MaintenanceWorkerTest, APassThatFindsTheStoreDamagedStopsEveryLaterPassAndSaysSoOnce) {
  {
    // The inner block closes the store before its file is overwritten underneath.
    auto store = open_store();
    const auto id = qel_metrics_store::ensure_series(store, "cpu.total", "%", "test");
    ASSERT_TRUE(id);
    std::vector<qel_metrics_store::Point> points;
    const std::int64_t now = qel_platform::unix_seconds(pacer_->clock());
    // One point per second starting two hours back; the last lies at now - 5201, so none is in the
    // future.
    for (std::int64_t i = 0; i < 2000; ++i) points.push_back({*id, now - 7200 + i, 1.0});
    ASSERT_TRUE(qel_metrics_store::write_points(store, points, now));
  }
  ASSERT_TRUE(qel_metrics_store::testing::overwrite_leaf_pages(dir_.path() / "metrics.sqlite", "name = 'points_raw'"));
  auto handle = make_handle();
  std::map<std::string, std::string> after_first;
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_FALSE(request(handle, Pass{90}));
    const auto answer = drain(handle);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("повреж"), std::string::npos) << answer.error();
    // Taken after the first answer, when the damage has been found. The bytes must not change from
    // here on.
    if (pass == 0) after_first = qel_platform::testing::folder_bytes(dir_.path());
  }
  const auto said = std::ranges::count_if(capture_->events(), [](const auto& event) {
    return event.message == "metrics store found damaged; store maintenance writes nothing more to it";
  });
  EXPECT_EQ(said, 1);
  // Damage must not be treated as a passing failure that is worth another try.
  EXPECT_FALSE(capture_->find(Level::Warn, kTarget, "store maintenance failed after retries; next attempt in five minutes"));
  join(std::move(*handle.worker));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print the bytes of whole files on a
  // mismatch. The worker has been joined, so nothing writes while the folder is read.
  EXPECT_TRUE(qel_platform::testing::folder_bytes(dir_.path()) == after_first) << "a later pass wrote to the store";
}

TEST_F(MaintenanceWorkerTest, ShrinkAnswersWithItsReport) {
  auto handle = make_handle();
  const auto answer = drain(handle);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(shared_->pass_counter.load(), 0U);
  const auto logged = capture_->find(Level::Info, kTarget, "store shrunk for the disk guard");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->field_text("limit_bytes"), "262144000");
}

TEST_F(MaintenanceWorkerTest, ShrinkAfterTheStopFlagClosesItsReplyWithoutValue) {
  auto handle = make_handle();
  // The worker is started by hand so that its stop flag is set before the first request arrives.
  handle.worker.emplace(spawn(handle).value());
  handle.worker->set_stop();
  Shrink shrink;
  auto answer = shrink.reply.get_future();
  EXPECT_FALSE(request(handle, std::move(shrink)));
  // The request is accepted but dropped unanswered; destroying its promise breaks it, and get()
  // throws instead of blocking for ever. Callers that wait for a shrink have to expect this.
  EXPECT_THROW(answer.get(), std::future_error);
}

TEST_F(MaintenanceWorkerTest, ThirdRequestWhileOneRunsAndOneWaitsComesBack) {
  std::latch entered(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  // The gate is asked at the pass's first step boundary: the worker holds
  // there while the test fills the queue.
  shared_->heavy_work_postponed = [&, first = true]() mutable {
    if (first) {
      first = false;
      entered.count_down();
      released.wait();
    }
    return false;
  };
  auto handle = make_handle();
  EXPECT_FALSE(request(handle, Pass{90}));
  // Without this wait the first pass might still sit in the queue, and the second request would be
  // the one to come back.
  entered.wait();
  EXPECT_FALSE(request(handle, Pass{90}));
  const auto back = request(handle, Pass{90});
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::holds_alternative<Pass>(*back));
  release.set_value();
  ASSERT_TRUE(drain(handle));
  // Two passes ran at two counts each; the request that came back left no trace.
  EXPECT_EQ(shared_->pass_counter.load(), 4U);
}

}  // namespace
}  // namespace qel_executor::collector::runner::maintenance
