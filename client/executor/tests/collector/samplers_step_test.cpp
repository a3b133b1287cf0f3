/*
 * Runs single sampling steps at chosen moments and checks process rediscovery, cluster points and
 * the saved login note. The fixture puts scripted sources into the sampler state and keeps plain
 * pointers to them, so a test can change an answer between steps. Steps must go forward in time,
 * because the fake clock is advanced to each requested moment and the schedule remembers what has
 * run.
 */
#include <gtest/gtest.h>

#include "tick_fixture.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

using qel_observability::Level;
constexpr std::string_view kSamplersStepTarget = "qel::collector";

class ScriptedProcesses final : public ProcessSource {
 public:
  // The assignment also gives the return value. Until this call count() reports the old size,
  // which is how the step can tell "before" from "found".
  std::size_t discover() override { return listed = found_next; }
  void sample(SampleList& out) override { out.emplace_back("proc.rphost.1.cpu", 1.0); }
  std::size_t count() const override { return listed; }
  std::size_t listed = 2;
  std::size_t found_next = 2;
};

class ScriptedCluster final : public ClusterSource {
 public:
  std::optional<ClusterCounts> poll() override { return answer; }
  bool polls_without_login() const override { return without_login; }
  std::optional<ClusterCounts> answer;
  bool without_login = false;
};

class SamplersTest : public testing::TickFixture {
 protected:
  SamplersTest() {
    auto processes = std::make_unique<ScriptedProcesses>();
    // The address is taken before ownership moves into state_, and it stays valid as long as the
    // state keeps this source.
    processes_ = processes.get();
    auto cluster = std::make_unique<ScriptedCluster>();
    cluster_ = cluster.get();
    state_.sources.processes = std::move(processes);
    state_.sources.cluster = std::move(cluster);
    state_.cluster_session_labels = {{"ib-a", "buh"}};
  }

  // One step at `at_ms` since the start.
  SampleList step(std::uint64_t at_ms) {
    // Advances by the difference between the wanted moment and the time already elapsed, so the
    // clock agrees with at_ms: after a step at 95'000, one at 155'000 adds 60 s.
    pacer_->fake().advance(std::chrono::milliseconds(at_ms) - (pacer_->clock().steady_now() - schedule_.started));
    auto t = tick();
    return sample(t, at_ms, 0);
  }

  static std::size_t count(const SampleList& list, std::string_view key) {
    return static_cast<std::size_t>(std::ranges::count(list, key, &Sample::first));
  }

  ScriptedProcesses* processes_ = nullptr;
  ScriptedCluster* cluster_ = nullptr;
};

TEST_F(SamplersTest, RediscoveryLogsAChangedProcessSetOnly) {
  // Rediscovery is first due at 95 s and again 60 s later, hence the two moments used here. The
  // first finds the same two processes and leaves only a Debug line.
  step(95'000);
  EXPECT_TRUE(capture_->contains(Level::Debug, kSamplersStepTarget, "1c processes and volumes rediscovered"));
  processes_->found_next = 3;
  step(155'000);
  const auto changed = capture_->find(Level::Info, kSamplersStepTarget, "1c process set changed");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->field_text("before"), "2");
  EXPECT_EQ(changed->field_text("found"), "3");
}

TEST_F(SamplersTest, ClusterPointsComeOnlyFromAPollThatAnswered) {
  cluster_->answer = ClusterCounts{5, 6, 2, {{"ib-a", 4}}};
  const auto polled = step(60'000);
  EXPECT_EQ(count(polled, "cluster.sessions"), 1U);
  EXPECT_EQ(count(polled, "cluster.buh.sessions"), 1U);
  // The source would still answer, so the missing points show that it was not asked: the next poll
  // is due at 120 s.
  EXPECT_EQ(count(step(70'000), "cluster.sessions"), 0U);  // not due
  cluster_->answer.reset();
  const auto failed = step(120'000);
  EXPECT_EQ(count(failed, "cluster.sessions"), 0U);
  // A poll without an answer leaves out the labelled point too, so a gap is not recorded as a
  // count.
  EXPECT_EQ(count(failed, "cluster.buh.sessions"), 0U);
}

TEST_F(SamplersTest, LoginNoteIsWrittenOnlyWhenItChanges) {
  struct Step {
    std::uint64_t at_ms;
    bool without_login;
    bool note_present;
    std::size_t writes;
  };
  // The first period writes the absent note once, later ones only changes.
  const Step steps[] = {{60'000, false, false, 1}, {120'000, false, false, 1}, {180'000, true, true, 2},
                        {240'000, true, true, 2},  {300'000, false, false, 3}};
  for (const auto& s : steps) {
    cluster_->without_login = s.without_login;
    step(s.at_ms);
    EXPECT_EQ(store_.meta.contains("rac.cluster_login_unneeded"), s.note_present) << s.at_ms;
    int saved = 0;
    for (const auto& e : capture_->with_target(kSamplersStepTarget)) saved += e.message == "cluster login note saved" ? 1 : 0;
    EXPECT_EQ(static_cast<std::size_t>(saved), s.writes) << s.at_ms;
  }
}

}  // namespace
}  // namespace qel_executor::collector::runner
