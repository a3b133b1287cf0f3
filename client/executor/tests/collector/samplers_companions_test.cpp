// What the sampling step hands to the jobs beside it: DBMS event triggers
// to the snapshot task, and the busy mark of a facts write that went around
// the collector store.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "collector_fixture.hpp"
#include "qel_exec_history/collector/store.hpp"
#include "qel_executor/collector/runner/metrics_runner_store.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

using qel_observability::Level;

// Makes n receives one after another and returns the text of those that gave a request. An empty
// result, as from a closed and drained channel, adds nothing.
std::vector<std::string> queued(boost::asio::io_context& io, db_snapshot::RequestChannel& channel, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    boost::asio::co_spawn(io, channel.receive(), [&](std::exception_ptr, std::optional<db_snapshot::DbSnapshotRequest> r) {
      if (r) out.push_back(db_snapshot::debug_text(*r));
    });
    io.run();
    // run() leaves the context stopped once its work is done, and without a restart the next run()
    // would return at once with its receive not handled.
    io.restart();
  }
  return out;
}

TEST(SamplersCompanions, BlockedStreakOrLockWaitsAskForASnapshot) {
  struct Case {
    const char* name;
    std::vector<DbTickFigures> polls;
    std::vector<std::string> requests;
  };
  // Two blocked polls in a row are needed, and the request carries the latest count (2, not 3).
  // Lock waits ask from 5000 ms upwards, inclusive. A poll makes at most one request: in the last
  // row the first poll has a streak of only 1 and asks for its lock waits, while the second
  // reaches 2 and asks for the blocked sessions instead.
  const Case cases[] = {
      {"one blocked poll is not enough", {{3, std::nullopt}}, {}},
      {"two blocked polls in a row", {{3, std::nullopt}, {2, std::nullopt}}, {"Blocked { sessions: 2.0 }"}},
      {"a calm poll breaks the streak", {{3, std::nullopt}, {0, std::nullopt}, {1, std::nullopt}}, {}},
      {"lock waits at the limit", {{0, 5000.0}}, {"LockWait { ms: 5000.0 }"}},
      {"lock waits under it", {{0, 4999.0}}, {}},
      {"the streak wins over lock waits", {{1, 9000.0}, {1, 9000.0}},
       {"LockWait { ms: 9000.0 }", "Blocked { sessions: 1.0 }"}},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    auto channel = std::make_shared<db_snapshot::RequestChannel>(io.get_executor());
    SamplerState state;
    state.snapshot_requests = channel;
    // The streak lives in state, so the polls of a row must go through the same object, and a
    // fresh one per row keeps rows apart.
    for (const auto& poll : c.polls) request_db_snapshot(state, poll);
    // Closing the sending side lets the extra receive below end empty instead of waiting for a
    // request.
    channel->close_sender();
    // One receive more than expected is made, so a surplus request would show up as a difference.
    EXPECT_EQ(queued(io, *channel, c.requests.size() + 1), c.requests) << c.name;
  }
}

TEST(SamplersCompanions, GoneSnapshotTaskIsToldOnceAndNotAskedAgain) {
  boost::asio::io_context io;
  auto channel = std::make_shared<db_snapshot::RequestChannel>(io.get_executor());
  // With the receiving side closed the first request cannot be delivered, as happens when the
  // snapshot task has ended.
  channel->close_receiver();
  SamplerState state;
  state.snapshot_requests = channel;
  qel_observability::testing::ScopedCapture capture;
  request_db_snapshot(state, {0, 6000.0});
  request_db_snapshot(state, {0, 6000.0});
  // The failed send drops the channel from the state. That is why the second call, with the same
  // lock waits, neither tries again nor logs again.
  EXPECT_FALSE(state.snapshot_requests);
  std::size_t told = 0;
  for (const auto& e : capture->events()) told += e.message == "snapshot task is gone; event snapshots disabled";
  EXPECT_EQ(told, 1u);
  EXPECT_FALSE(capture->contains(Level::Info, "qel::collector", "db event: snapshot requested"));
}

// A facts write that met a busy file.
class BusyFactsHost final : public HostSource {
 public:
  void sample(SampleList&) override {}
  void rediscover() override {}
  std::optional<std::uint32_t> processors() const override { return 1; }
  void daily_facts(qel_metrics_store::MetricsStore*, bool& busy, rac::RacPoller*, std::uint64_t&,
                   const std::function<std::uint64_t()>&, std::int64_t, std::uint64_t) override {
    // The mark is set through the reference only, without touching the store, so the step has to
    // carry it over to the store itself.
    busy = true;
  }
};

TEST(SamplersCompanions, BusyFactsWriteMarksTheStepBusy) {
  testing::TempDir dir;
  auto pacer = std::make_shared<testing::FakePacer>();
  auto opened = qel_exec_history::collector::store::CollectorStore::open(dir.path() / "metrics.sqlite", true, "test",
                                                                        pacer->shared_clock());
  ASSERT_TRUE(opened);
  auto store = runner_store(std::move(*opened));
  SamplerState state;
  state.sources.host = std::make_unique<BusyFactsHost>();
  auto schedule = RunnerSchedule::build({}, pacer->clock().steady_now());
  maintenance::MaintenanceHandle maintenance;
  qel_exec_history::collector::thresholds_watch::ThresholdWatch watch(true, 300);
  TickContext tick{*store, state, schedule, maintenance, watch, *pacer, false};
  // The daily job is due at 0 in a new schedule, so a step at elapsed 0 reaches daily_facts.
  sample(tick, 0, 0);

  EXPECT_TRUE(store->busy());
  // A store marked busy refuses further writes with a busy error until clear_busy(), although the
  // file itself is free here.
  const auto refused = store->set_meta("k", "v");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(qel_metrics_store::busy::is_busy(refused.error()));
  store->clear_busy();
  EXPECT_TRUE(store->set_meta("k", "v"));
}

// One portion of query points on the first statistics tick.
class OnePortionDb final : public DbSource {
 public:
  std::optional<DbTickFigures> tick(std::uint64_t, SampleList&) override { return std::nullopt; }
  DbStatistics statistics(std::int64_t now, std::uint64_t, bool, SampleList&) override {
    DbStatistics out;
    // The bound falls to zero after the first call, so points seen later can only be ones kept
    // from before.
    for (int i = 0; i < (given ? 0 : 20); ++i) {
      out.query_points.push_back({.query_hash = "h" + std::to_string(i), .database = "base", .ts = now, .exec_count = 1});
    }
    given = true;
    return out;
  }
  bool given = false;
};

TEST(SamplersCompanions, QueryPointsRefusedByABusyStoreAreWrittenNextStep) {
  testing::TempDir dir;
  auto pacer = std::make_shared<testing::FakePacer>();
  auto opened = qel_exec_history::collector::store::CollectorStore::open(dir.path() / "metrics.sqlite", true, "test",
                                                                        pacer->shared_clock());
  ASSERT_TRUE(opened);
  auto store = runner_store(std::move(*opened));
  SamplerState state;
  state.sources.db = std::make_unique<OnePortionDb>();
  auto schedule = RunnerSchedule::build({}, pacer->clock().steady_now());
  // Daily work would be due at elapsed 0; the largest value keeps it out of the steps below.
  schedule.daily.due_ms = UINT64_MAX;
  maintenance::MaintenanceHandle maintenance;
  qel_exec_history::collector::thresholds_watch::ThresholdWatch watch(true, 300);
  TickContext tick{*store, state, schedule, maintenance, watch, *pacer, false};
  const auto now = qel_platform::unix_seconds(pacer->clock());

  // Marked before the step, so the 20 new points are refused and must wait in state.query_points.
  store->mark_busy();
  schedule.query_stats.due_ms = 0;
  sample(tick, 0, now);
  EXPECT_EQ(state.query_points.size(), 20u);
  store->clear_busy();
  // The first step moved this job to its next period. It is made due again because the second step
  // also runs at elapsed 0.
  schedule.query_stats.due_ms = 0;
  sample(tick, 0, now + 300);
  // The source gave nothing this time, so an empty list means that the kept points were written.
  EXPECT_EQ(state.query_points.size(), 0u);
}

TEST(SamplersCompanions, NewDiskSampleIsTakenOnceAndItsTargetSaved) {
  testing::TempDir dir;
  auto pacer = std::make_shared<testing::FakePacer>();
  auto opened = qel_exec_history::collector::store::CollectorStore::open(dir.path() / "metrics.sqlite", true, "test",
                                                                        pacer->shared_clock());
  ASSERT_TRUE(opened);
  auto store = runner_store(std::move(*opened));
  // The cell is shared: the test publishes into it while the sampling step reads it through the
  // state.
  auto cell = std::make_shared<remote_disk::SampleCell>();
  SamplerState state;
  state.remote_disk = cell;
  auto schedule = RunnerSchedule::build({}, pacer->clock().steady_now());
  schedule.daily.due_ms = UINT64_MAX;
  maintenance::MaintenanceHandle maintenance;
  qel_exec_history::collector::thresholds_watch::ThresholdWatch watch(true, 300);
  TickContext tick{*store, state, schedule, maintenance, watch, *pacer, false};
  const auto now = qel_platform::unix_seconds(pacer->clock());
  // Each call runs a whole sampling step and counts the disk points in its output, so the order of
  // the three calls below matters.
  const auto disk_points = [&] {
    const auto out = sample(tick, 0, now);
    return std::ranges::count(out, std::string("disk.1c_D.free"), &Sample::first);
  };

  EXPECT_EQ(disk_points(), 0);  // nothing published yet
  cell->publish(remote_disk::TechlogDiskSample{.total_mb = 1000.0, .history_hours = 24, .key = "disk.1c_D.free",
                                               .path = "D:\\logs", .mountpoint = "D:\\", .profile_fingerprint = "f",
                                               .free_mb = 400});
  EXPECT_EQ(disk_points(), 1);
  EXPECT_EQ(disk_points(), 0);  // the same version again
  // The current key is stored under one name, and the target's details under a second name made by
  // appending that key to "techlog.disk.target.".
  EXPECT_EQ(*store->get_meta("techlog.disk.current"), "disk.1c_D.free");
  // The outer result tells whether the read worked and the inner optional whether the key exists;
  // has_value() here asks about the key.
  EXPECT_TRUE(store->get_meta("techlog.disk.target.disk.1c_D.free")->has_value());
  EXPECT_TRUE(state.disk_window_restored);
}

}  // namespace
}  // namespace qel_executor::collector::runner
