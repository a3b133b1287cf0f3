#include <gtest/gtest.h>

#include <limits>

#include "tick_fixture.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

using qel_observability::Level;
using namespace std::chrono_literals;
namespace cluster_busy = qel_exec_history::cluster_busy;
constexpr std::string_view kFlushDiskLoadTarget = "qel::collector";
constexpr std::string_view kPostponed =
    "batch postponed: data disk overloaded and the store file is locked; points stay in memory";
constexpr std::string_view kFlushDiskLoadFailed = "batch write failed; points and threshold moments stay pending for the next flush";
constexpr std::string_view kAlert =
    "data disk overloaded for over 30 minutes: metric writes still fail with database is locked";

// Steps of 10 s and batches of 30 s on the data disk "D", every batch
// meeting a locked file.
class FlushDiskLoadTest : public testing::TickFixture {
 protected:
  explicit FlushDiskLoadTest(std::chrono::seconds max_hold = 3600s) {
    schedule_.maintenance.due_ms = 0;
    cluster_busy::ClusterBusyConfig config;
    config.max_hold = max_hold;
    state_.disk_load.emplace("D", cluster_busy::ClusterBusy(config, pacer_->shared_clock()),
                             pacer_->clock().steady_now());
    for (int i = 0; i < 1000; ++i) store_.batch_errors.push_back(testing::busy_error());
    start_unix_ = qel_platform::unix_seconds(pacer_->clock());
  }

  // Steps until `until` seconds after the start, the disk answering in `latency_ms`.
  void steps_until(std::int64_t until, double latency_ms) {
    while (elapsed_s() < until) {
      pacer_->fake().advance(10s);
      auto t = tick();
      const auto now = pacer_->clock().steady_now();
      flush_batch(t, 0, now, schedule_.elapsed_ms(now), qel_platform::unix_seconds(pacer_->clock()),
                  {{"disk.D.read_ms", latency_ms}, {"disk.D.write_ms", 1.0}, {"disk.D.queue", 4.0}});
    }
  }
  std::int64_t elapsed_s() const { return qel_platform::unix_seconds(pacer_->clock()) - start_unix_; }
  template <class Pred>
  std::optional<qel_observability::testing::CapturedEvent> first_where(Pred pred) const {
    for (const auto& e : capture_->events()) {
      if (pred(e)) return e;
    }
    return std::nullopt;
  }
  std::optional<qel_observability::testing::CapturedEvent> last(std::string_view message) const {
    std::optional<qel_observability::testing::CapturedEvent> out;
    for (const auto& e : capture_->events()) {
      if (e.message == message) out = e;
    }
    return out;
  }
  int count(std::string_view message) const {
    int n = 0;
    for (const auto& e : capture_->events()) n += e.message == message ? 1 : 0;
    return n;
  }

  std::int64_t start_unix_ = 0;
};

TEST_F(FlushDiskLoadTest, LockedBatchesOnAnOverloadedDiskArePutOffAndAlertOnce) {
  // The third slow step (at 30 s) opens the overload; the batches due after
  // it are tried only once the 300-s gap since the start has passed.
  steps_until(290, 500.0);
  EXPECT_EQ(store_.batch_calls, 0);
  steps_until(300, 500.0);
  EXPECT_EQ(store_.batch_calls, 1);
  ASSERT_TRUE(state_.disk_load->episode);
  EXPECT_EQ(state_.disk_load->episode->report.since, start_unix_ + 30);

  // Tries at 600, 900, …, 1800 s stay under 30 min of overload; 2100 s is past it.
  steps_until(1800, 500.0);
  EXPECT_EQ(count(kAlert), 0);
  steps_until(2400, 500.0);
  EXPECT_EQ(store_.batch_calls, 8);
  EXPECT_EQ(count(kPostponed), 8);
  EXPECT_EQ(count(kAlert), 1);
  const auto alert = capture_->find(Level::Error, "qel::alert", kAlert);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->field_text("tags.fingerprint"), "collector.batch_write: data disk overloaded");
  EXPECT_EQ(alert->field_text("locked_batches"), "7");
  EXPECT_EQ(alert->field_text("peak_ms"), "500");
  const auto postponed = last(kPostponed);
  ASSERT_TRUE(postponed);
  EXPECT_EQ(postponed->field_text("locked"), "8");
  // Neither a failure nor a maintenance pass while the disk is overloaded.
  EXPECT_EQ(count(kFlushDiskLoadFailed), 0);
  EXPECT_EQ(state_.batch_streak.count(), 0U);
  EXPECT_EQ(schedule_.maintenance.due_ms, 0U);
  EXPECT_TRUE(store_.written.empty());

  // The pass that falls due now would start a real worker; these steps are about batches.
  schedule_.maintenance.due_ms = std::numeric_limits<std::uint64_t>::max();
  // Calm again: the episode closes with its report and batches run every period.
  steps_until(2470, 1.0);
  EXPECT_FALSE(state_.disk_load->episode);
  const auto end = first_where([](const auto& e) {
    return e.message.starts_with("disk D: overloaded from ") && e.message.ends_with("; metric writes were postponed, no data lost");
  });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->field_text("locked_batches"), "8");
  EXPECT_GE(count(kFlushDiskLoadFailed), 1);
}

class FlushDiskLoadHeldTest : public FlushDiskLoadTest {
 protected:
  FlushDiskLoadHeldTest() : FlushDiskLoadTest(600s) {
    // Batches run again once the gate lets go; no pass is to start a real worker.
    schedule_.maintenance.due_ms = std::numeric_limits<std::uint64_t>::max();
  }
};

TEST_F(FlushDiskLoadHeldTest, AnOverloadHeldTooLongLetsBatchesFailAgainAndReportsTheResumeOnce) {
  store_.dropped = 2;
  steps_until(600, 500.0);
  EXPECT_EQ(count(kPostponed), 2);
  store_.dropped = 7;
  // Past 600 s of overload the gate lets go: every batch is tried and fails.
  steps_until(750, 500.0);
  const auto resumed = first_where([](const auto& e) {
    return e.message.starts_with("disk D: still overloaded after ");
  });
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->message, "disk D: still overloaded after 10 min; writes resumed, 5 oldest points dropped so far");
  EXPECT_EQ(resumed->field_text("lost_points"), "5");
  EXPECT_EQ(count(resumed->message), 1);
  EXPECT_EQ(count(kPostponed), 2);
  EXPECT_EQ(count(kFlushDiskLoadFailed), 4);  // 660, 690, 720 and 750 s
  EXPECT_EQ(state_.batch_streak.count(), 4U);

  steps_until(820, 1.0);
  const auto end = first_where([](const auto& e) {
    return e.message.starts_with("disk D: calm again at ");
  });
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->message.ends_with("; no more data lost")) << end->message;
}

TEST(DataVolume, IsTheLongestMountPointHoldingTheStore) {
  const std::vector<qel_platform::Disk> disks = {{.mount_point = "/"}, {.mount_point = "/data/"}, {.mount_point = "/data2"}};
  struct Case {
    const char* path;
    std::optional<std::string> volume;
  };
  const Case cases[] = {{"/data/qel/metrics.sqlite", "data"},
                        {"/data2/metrics.sqlite", "data2"},
                        {"/database/metrics.sqlite", "root"},
                        {"/srv/../data/metrics.sqlite", "data"}};
  for (const auto& c : cases) EXPECT_EQ(disk_load::data_volume(c.path, disks), c.volume) << c.path;
  EXPECT_EQ(disk_load::data_volume("/data/m", std::vector<qel_platform::Disk>{{.mount_point = "/srv"}}), std::nullopt);
}

}  // namespace
}  // namespace qel_executor::collector::runner
