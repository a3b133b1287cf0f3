/*
 * Drives the busy gate with scripted poll durations and disk latencies on a fake clock, then reads
 * back its hold reasons and captured log events. Polls are judged against the median of the normal
 * ones kept in a ring, while disk samples are judged against fixed latency bands and streaks. Both
 * kinds of trouble feed hold_reason, and each has its own rules for ending, for being held too
 * long and for going stale. The fixture helpers advance the clock after each observation, so the
 * expected seconds in the tests follow from the number of calls made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "qel_exec_history/collector/cluster_busy.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_exec_history::cluster_busy {
namespace {

using namespace std::chrono_literals;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
constexpr const char* kTarget = "qel::cluster_busy";
constexpr const char* kRaised = "cluster busy: heavy log work is postponed";
constexpr const char* kDiskUp =
    "data disk overloaded: store maintenance and heavy log work are postponed, batches are written less often";

class GateTest : public ::testing::Test {
 protected:
  // The poll is stamped before the clock moves, so a state read right after a single bad poll is
  // already 60 s old.
  void poll(std::chrono::nanoseconds d, bool timed_out = false) {
    gate_.observe_poll(d, timed_out, clock_->steady_now());
    clock_->advance(60s);
  }
  void polls(std::initializer_list<std::chrono::milliseconds> ds) {
    for (auto d : ds) poll(d);
  }
  // Samples are 10 s apart. A missing write latency is the default, so most tests steer the gate
  // by the read side alone.
  void disk(std::optional<double> read, std::optional<double> write = std::nullopt) {
    gate_.observe_disk("D", disk::DiskSample{.read_ms = read, .write_ms = write, .queue = std::nullopt});
    clock_->advance(10s);
  }
  // Leaves out holds caused by the disk, which hold_reason also reports, so this answers for the
  // polls only.
  bool cluster_up() {
    auto r = gate_.hold_reason();
    return r && r->kind != HoldKind::DataDisk;
  }

  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  ClusterBusy gate_{ClusterBusyConfig{}, clock_};
  ScopedCapture capture_;
};

// A time-out needs no history: it raises the flag with nothing in the ring, which is why the
// median reads 0 and the event has no limit_ms field at all.
TEST_F(GateTest, TimeoutOnEmptyRingRaisesWithoutMedianOrLimit) {
  poll(10s, true);
  const auto event = capture_->find(Level::Info, kTarget, kRaised);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("reason"), "poll_timeout");
  EXPECT_EQ(event->field_text("median_ms"), "0");
  EXPECT_EQ(event->field("limit_ms"), nullptr);
  EXPECT_EQ(event->field_text("last_ms"), "10000");
  EXPECT_EQ(gate_.hold_reason(), (HoldReason{.last_ms = 10000, .median_ms = 0, .busy_for_s = 60,
                                             .kind = HoldKind::PollTimeout}));
}

// With four polls kept there is no usable median, so the first 60 s poll is taken as normal and
// becomes the fifth. The ring 100, 100, 100, 100, 60000 still has a median of 100 ms, and the
// second 60 s poll is slow against it.
TEST_F(GateTest, SlowPollNeedsMinPolls) {
  polls({100ms, 100ms, 100ms, 100ms});
  poll(60s);
  EXPECT_FALSE(cluster_up());
  poll(60s);  // five kept now, since the first long poll entered as normal
  EXPECT_TRUE(cluster_up());
}

// The expected limits fit the larger of three times the median and the median plus 1000 ms. A
// median of 300 ms gives 1300 (900 is less), and 2000 ms gives 6000 (3000 is less). Only a poll
// above the limit is slow, so the cases probe both the limit itself and 1 ms more.
TEST_F(GateTest, SlowLimitAgainstTheMedian) {
  struct Case {
    std::vector<std::chrono::milliseconds> kept;
    std::chrono::milliseconds probe;
    bool slow;
    const char* limit_ms;
  };
  const std::vector<Case> cases = {
      {{100ms, 200ms, 300ms, 400ms, 500ms}, 1300ms, false, nullptr},
      {{100ms, 200ms, 300ms, 400ms, 500ms}, 1301ms, true, "1300"},
      {{100ms, 200ms, 300ms, 400ms, 500ms, 600ms}, 1401ms, true, "1400"},  // upper middle: 400 ms
      {{20ms, 20ms, 20ms, 20ms, 20ms}, 1021ms, true, "1020"},
      {{2000ms, 2000ms, 2000ms, 2000ms, 2000ms}, 6001ms, true, "6000"},
      {{2000ms, 2000ms, 2000ms, 2000ms, 2000ms}, 6000ms, false, nullptr},
  };
  for (const auto& c : cases) {
    capture_->clear();
    // Each case needs a gate of its own, since polls kept from an earlier case would shift the
    // median. The capture is shared by all cases and is cleared for the same reason.
    ClusterBusy gate(ClusterBusyConfig{}, clock_);
    for (auto d : c.kept) gate.observe_poll(d, false, clock_->steady_now());
    gate.observe_poll(c.probe, false, clock_->steady_now());
    const auto event = capture_->find(Level::Info, kTarget, kRaised);
    EXPECT_EQ(event.has_value(), c.slow) << c.probe.count();
    if (c.slow && event) {
      EXPECT_EQ(event->field_text("limit_ms"), c.limit_ms);
      EXPECT_EQ(event->field_text("reason"), "slow_poll");
    }
  }
}

// The first five polls give a limit of 1300 ms, so a poll of exactly 1300 is normal and becomes
// the sixth entry. Six samples in the event show that the slow 1401 ms poll was not added.
TEST_F(GateTest, EqualToLimitEntersTheRingSlowStaysOut) {
  polls({100ms, 200ms, 300ms, 400ms, 500ms, 1300ms});
  // Ring 100..500,1300: median 400 ms, limit 1400 ms.
  poll(1401ms);
  const auto event = capture_->find(Level::Info, kTarget, kRaised);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("median_ms"), "400");
  EXPECT_EQ(event->field_text("samples"), "6");
}

// Three normal polls in a row end the episode. The second 5 s poll falls after two of them and
// restarts the count, but not the episode: it began at 300 s and ends at 660 s, hence 360 busy
// seconds.
TEST_F(GateTest, CalmPollsEndTheEpisodeAndABadOneResetsTheCount) {
  polls({100ms, 100ms, 100ms, 100ms, 100ms});
  poll(5s);
  polls({100ms, 100ms});
  poll(5s);
  polls({100ms, 100ms});
  EXPECT_TRUE(cluster_up());
  poll(100ms);
  EXPECT_FALSE(cluster_up());
  const auto calm = capture_->find(Level::Info, kTarget, "cluster is calm again: heavy log work may resume");
  ASSERT_TRUE(calm);
  EXPECT_EQ(calm->field_text("normal_polls"), "3");
  EXPECT_EQ(calm->field_text("busy_s"), "360");
  EXPECT_EQ(calm->field_text("median_ms"), "100");  // bad polls stayed out
}

TEST_F(GateTest, AfterMaxHoldBadPollsEnterTheRingAndStopHolding) {
  polls({100ms, 100ms, 100ms, 100ms, 100ms});
  poll(5s, true);
  // The flag went up at 300 s and the last of these polls comes at 3960 s, which is 3660 s later
  // and past the hour for which a hold is honoured.
  for (int i = 0; i < 61; ++i) poll(5s, true);  // 62 minutes of time-outs
  EXPECT_TRUE(capture_->contains(Level::Warn, kTarget, "cluster busy for too long: heavy log work resumes anyway"));
  EXPECT_FALSE(gate_.hold_reason());
  // From now on time-outs enter the ring; once they are its median a 5 s poll is normal.
  for (int i = 0; i < 4; ++i) poll(5s, true);
  EXPECT_FALSE(capture_->contains(Level::Info, kTarget, "cluster is calm again: heavy log work may resume"));
  polls({5s, 5s, 5s});
  EXPECT_TRUE(capture_->contains(Level::Info, kTarget, "cluster is calm again: heavy log work may resume"));
}

// Time alone logs nothing here: the flag is dropped, and the warning written, when hold_reason is
// asked after 60 + 541 s of silence.
TEST_F(GateTest, SilentPollerDropsTheFlag) {
  poll(1s, true);
  clock_->advance(541s);  // 601 s since the poll
  EXPECT_FALSE(gate_.hold_reason());
  const auto event = capture_->find(Level::Warn, kTarget, "cluster busy flag dropped: no rac polls for too long");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("silent_s"), "601");
  EXPECT_EQ(event->field_text("stale_after_s"), "600");
}

// 60 + 540 s is exactly the stale limit, and only a longer silence drops the flag.
TEST_F(GateTest, SilenceOfExactlyStaleAfterKeepsTheFlag) {
  poll(1s, true);
  clock_->advance(540s);
  EXPECT_TRUE(cluster_up());
}

// The worse of the two latencies counts, from 200 ms upwards: 50 and 200 is slow, 199.9 is not.
// NaN is treated like a missing value, so NaN beside 300 is still slow, and NaN alone is no
// evidence.
TEST_F(GateTest, DiskLatencyBands) {
  struct Case {
    std::optional<double> read, write;
    bool counts_slow;  // three in a row start an overload
  };
  const std::vector<Case> cases = {
      {200.0, std::nullopt, true},   {std::nullopt, 250.0, true}, {50.0, 200.0, true},
      {199.9, std::nullopt, false},  {100.0, std::nullopt, false}, {std::nan(""), 300.0, true},
      {std::nan(""), std::nullopt, false},
  };
  for (const auto& c : cases) {
    ClusterBusy gate(ClusterBusyConfig{}, clock_);
    for (int i = 0; i < 3; ++i) gate.observe_disk("D", {.read_ms = c.read, .write_ms = c.write, .queue = {}});
    EXPECT_EQ(gate.disk_overload().has_value(), c.counts_slow) << c.read.value_or(-1) << " " << c.write.value_or(-1);
  }
}

// 100 ms is half of the 200 ms entry level and breaks a slow streak without being calm. The
// overload therefore starts with the third slow sample after it, taken 50 s into the test.
TEST_F(GateTest, HalfOfEnterResetsBothStreaks) {
  disk(300);
  disk(300);
  disk(100);  // neither slow nor calm
  disk(300);
  disk(300);
  EXPECT_FALSE(gate_.disk_overload());
  disk(300);
  const auto overload = gate_.disk_overload();
  ASSERT_TRUE(overload);
  EXPECT_EQ(overload->volume, "D");
  EXPECT_EQ(overload->last_ms, 300u);
  EXPECT_EQ(overload->since_unix, 1704067200u + 50u);
}

// The third sample raises the overload at 20 s, and the clock stands at 50 s when it is read,
// hence 30 busy seconds. 220 ms stays above the entry level, and 700.6 is rounded to 701. Five
// calm samples are not enough; the sixth ends it.
TEST_F(GateTest, OverloadTracksPeakAndEndsAfterCalmSamples) {
  disk(300);
  disk(300);
  disk(250.4);
  disk(700.6);
  disk(220);
  auto overload = gate_.disk_overload();
  ASSERT_TRUE(overload);
  EXPECT_EQ(overload->peak_ms, 701u);
  EXPECT_EQ(overload->last_ms, 220u);
  EXPECT_EQ(overload->busy_for_s, 30u);
  for (int i = 0; i < 5; ++i) disk(10);
  EXPECT_TRUE(gate_.disk_overload());
  disk(10);
  EXPECT_FALSE(gate_.disk_overload());
  const auto calm = capture_->find(Level::Info, kTarget, "data disk is calm again: postponed work may resume");
  ASSERT_TRUE(calm);
  EXPECT_EQ(calm->field_text("peak_ms"), "701");
  EXPECT_EQ(calm->field_text("calm_samples"), "6");
  EXPECT_EQ(calm->field_text("volume"), "D");
}

TEST_F(GateTest, EnterEventCarriesItsFields) {
  for (int i = 0; i < 3; ++i) gate_.observe_disk("C", {.read_ms = 210.0, .write_ms = {}, .queue = 4.5});
  const auto event = capture_->find(Level::Info, kTarget, kDiskUp);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("queue"), "4.5");
  EXPECT_EQ(event->field_text("latency_ms"), "210");
  EXPECT_EQ(event->field_text("slow_samples"), "3");
  EXPECT_EQ(event->field_text("enter_ms"), "200");
}

// Freshness is counted from the last sample that had a latency, so a volume that keeps reporting
// nothing still goes stale after 600 s.
TEST_F(GateTest, SamplesWithoutLatencyDoNotKeepTheFlagFresh) {
  for (int i = 0; i < 3; ++i) disk(500);
  for (int i = 0; i < 61; ++i) disk(std::nullopt);  // 610 s of empty samples
  EXPECT_FALSE(gate_.disk_overload());
  EXPECT_TRUE(capture_->contains(Level::Warn, kTarget, "data disk overload flag dropped: no disk samples for too long"));
}

// The overload starts at 20 s, with the third sample. Past the hour it no longer postpones rounds
// or gives a hold reason, yet disk_overload keeps returning it with held_too_long set.
TEST_F(GateTest, DiskHeldTooLongStopsPostponingButStaysVisible) {
  for (int i = 0; i < 3; ++i) disk(500);
  EXPECT_TRUE(gate_.postpone_heavy_round("techlog_history"));
  const auto postponed = capture_->find(Level::Info, kTarget, "heavy round postponed: data disk overloaded");
  ASSERT_TRUE(postponed);
  EXPECT_EQ(postponed->field_text("job"), "techlog_history");
  EXPECT_EQ(postponed->field_text("recheck_s"), "300");
  for (int i = 0; i < 359; ++i) disk(500);  // 3600 s since the start
  EXPECT_TRUE(gate_.postpone_heavy_round("eventlog_history"));  // exactly max_hold is not more
  disk(500);
  EXPECT_FALSE(gate_.postpone_heavy_round("eventlog_history"));
  const auto overload = gate_.disk_overload();
  ASSERT_TRUE(overload);
  EXPECT_TRUE(overload->held_too_long);
  EXPECT_FALSE(gate_.hold_reason());
}

TEST_F(GateTest, HoldReasonPrefersClusterThenFallsBackToDisk) {
  for (int i = 0; i < 3; ++i) disk(500);
  poll(2s, true);
  EXPECT_EQ(gate_.hold_reason()->kind, HoldKind::PollTimeout);
  // Ends the first disk overload, so that the one raised after the hour of polls is new and its
  // age is 10 s rather than more than an hour.
  for (int i = 0; i < 6; ++i) disk(20);
  for (int i = 0; i < 61; ++i) poll(2s, true);  // the cluster flag is now held too long
  for (int i = 0; i < 3; ++i) disk(500);
  const auto reason = gate_.hold_reason();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->kind, HoldKind::DataDisk);
  EXPECT_EQ(reason->median_ms, 0u);
  EXPECT_EQ(reason->last_ms, 500u);
  EXPECT_EQ(reason->busy_for_s, 10u);
}

// A copy is another handle on the same state: a poll observed through it raises the flag seen by
// the original. The flag then starts 10 s ahead of the gate's clock, and its unsigned age must
// clamp to 0 instead of wrapping.
TEST_F(GateTest, CopiesShareStateAndABackwardClockCountsZero) {
  const ClusterBusy copy = gate_;
  EXPECT_TRUE(copy.shares_state_with(gate_));
  EXPECT_FALSE(ClusterBusy().shares_state_with(gate_));
  const auto later = clock_->steady_now() + 10s;
  copy.observe_poll(1s, true, later);
  const auto reason = gate_.hold_reason();  // the gate's clock reads before `later`
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->busy_for_s, 0u);
}

}  // namespace
}  // namespace qel_exec_history::cluster_busy
