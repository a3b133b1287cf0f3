// Waves of phases under one time limit, skips and cancellation, on a clock
// the test moves.
#include <gtest/gtest.h>

#include "autodetect_support.hpp"
#include "qel_exec_launcher/autodetect/orchestrator.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::autodetect {
namespace {

using namespace std::chrono_literals;
using testing::ManualTimer;
using qel_observability::Level;

// What one scripted phase does.
struct Script {
  // Measured on the manual clock. A value above the phase limit makes the phase time out, and the
  // status and fields below are then never returned.
  std::chrono::nanoseconds takes = 1s;
  PhaseStatus status = PhaseStatus::ok();
  Fields fields;
};

// Phases and sink write into the same list of events, so the order between a status report and the
// start of a phase can be checked.
struct Journal {
  std::vector<std::string> events;
  std::map<PhaseId, Outcomes> seen;  // what each phase found in its context
  // Copies of the phases' signals, kept so that a test can ask after the run which of them were
  // cancelled.
  std::map<PhaseId, CancelToken> tokens;
};

// Notes what it was given, sleeps for the scripted time and returns the scripted outcome. The
// journal is held by reference and must outlive the phase.
class ScriptedPhase final : public AutodetectPhase {
 public:
  ScriptedPhase(PhaseId id, Script script, std::shared_ptr<ManualTimer> timer, Journal& journal)
      : id_(id), script_(std::move(script)), timer_(std::move(timer)), journal_(journal) {}
  PhaseId id() const override { return id_; }
  boost::asio::awaitable<PhaseOutcome> run(PhaseContext context) const override {
    // Written before the sleep, so a phase that is cut off at its limit still shows that it
    // started.
    journal_.events.push_back("start " + std::string(label(id_)));
    journal_.seen[id_] = context.earlier;
    journal_.tokens.insert_or_assign(id_, context.cancel);
    // If the limit passes during this wait, the line below is not reached and the orchestrator has
    // to supply the outcome.
    co_await timer_->sleep_for(script_.takes);
    co_return PhaseOutcome{id_, script_.status, script_.fields, {}};
  }

 private:
  PhaseId id_;
  Script script_;
  std::shared_ptr<ManualTimer> timer_;
  Journal& journal_;
};

class RecordingSink final : public PhaseSink {
 public:
  explicit RecordingSink(Journal& journal) : journal_(journal) {}
  // Gives events such as "T1 Running" or "T2 Skipped", which differ from the "start T1" that the
  // phase writes itself.
  void set_status(PhaseId id, PhaseStatus status) override {
    journal_.events.push_back(std::string(label(id)) + " " + status_debug(status));
  }
  void record(const PhaseOutcome& outcome) override { journal_.events.push_back("record " + std::string(label(outcome.phase))); }

 private:
  Journal& journal_;
};

class Orchestration : public ::testing::Test {
 protected:
  // Phases and orchestrator get the same timer, so the scripted durations and the limit are
  // measured on one clock.
  Orchestrator table(std::map<PhaseId, Script> scripts, std::chrono::nanoseconds limit = 30s) {
    PhaseList phases;
    for (auto& [id, script] : scripts) phases.push_back(std::make_shared<ScriptedPhase>(id, script, timer_, journal_));
    return new_phase_table(phases, limit, timer_);
  }
  std::map<PhaseId, Script> all_ok() {
    std::map<PhaseId, Script> scripts;
    for (const PhaseId id : kPhaseIds) scripts[id] = Script{};
    return scripts;
  }
  // The sink is local, which works because run_on returns after the waves have finished with it.
  Outcomes run(const Orchestrator& orchestrator) {
    RecordingSink sink(journal_);
    return testing::run_on(*timer_, run_waves(orchestrator, context_, sink));
  }
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    std::ranges::copy_if(journal_.events, std::back_inserter(out), [](const std::string& e) { return e.starts_with("start"); });
    return out;
  }
  // at() throws for a phase without an outcome, so absence cannot be mistaken for a state.
  PhaseState state(const Outcomes& outcomes, PhaseId id) const { return outcomes.at(id).status.state(); }

  std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
  Journal journal_;
  RunContext context_{std::make_shared<RunInput>(), CancelToken(), std::make_shared<SecretLedger>()};
};

TEST_F(Orchestration, ThreeWavesAndTheirReports) {
  const auto start = timer_->now();
  const Outcomes outcomes = run(table(all_ok()));
  // Six phases of 1 s each take 3 s and not 6: T1 with T3, then T2 with T5, then T4 with T6.
  EXPECT_EQ(timer_->now() - start, 3s) << "phases of a wave run side by side";
  // All phases of a wave are reported as Running before the first of them starts. At the end each
  // one's status comes right before its record, in ascending order.
  EXPECT_EQ(journal_.events, (std::vector<std::string>{
                                 "T1 Running", "T3 Running", "start T1", "start T3", "T1 Ok", "record T1", "T3 Ok", "record T3",
                                 "T2 Running", "T5 Running", "start T2", "start T5", "T2 Ok", "record T2", "T5 Ok", "record T5",
                                 "T4 Running", "T6 Running", "start T4", "start T6", "T4 Ok", "record T4", "T6 Ok", "record T6"}));
  EXPECT_EQ(outcomes.size(), 6u);
  EXPECT_TRUE(journal_.seen.at(PhaseId::T1).empty());
  // Outcomes of the whole earlier wave are passed on, T3 included, although T2 depends on T1
  // alone.
  EXPECT_EQ(journal_.seen.at(PhaseId::T2).size(), 2u) << "the first wave's outcomes";
  EXPECT_FALSE(journal_.seen.at(PhaseId::T2).contains(PhaseId::T5)) << "not a phase of its own wave";
  EXPECT_EQ(journal_.seen.at(PhaseId::T6).size(), 4u);
}

TEST_F(Orchestration, FailuresAndTimeoutsSkipTheirDependants) {
  struct Case {
    const char* name;
    PhaseId broken;
    Script script;
    PhaseState broken_state;
    std::vector<PhaseId> skipped;
  };
  // Skips travel down the chain: T1 failing blocks T2, and the skipped T2 blocks T4. The 60 s of
  // T3 exceed the 30 s limit, so its os_type must not show up in the outcome.
  const Case cases[] = {
      {"T1 fails", PhaseId::T1, Script{1s, PhaseStatus::failed({FailureCategory::AuthFailure, false, std::nullopt}), {}},
       PhaseState::Failed, {PhaseId::T2, PhaseId::T4}},
      {"T3 times out", PhaseId::T3, Script{60s, PhaseStatus::ok(), {{"os_type", "linux"}}}, PhaseState::Timeout,
       {PhaseId::T5, PhaseId::T6}},
      {"T2 fails", PhaseId::T2, Script{1s, PhaseStatus::failed({FailureCategory::Other, false, std::nullopt}), {}},
       PhaseState::Failed, {PhaseId::T4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, and events left from the last case would spoil the counts of
    // starts.
    journal_ = {};
    qel_observability::testing::ScopedCapture capture;
    auto scripts = all_ok();
    scripts[c.broken] = c.script;
    const Outcomes outcomes = run(table(scripts));
    EXPECT_EQ(state(outcomes, c.broken), c.broken_state);
    EXPECT_TRUE(outcomes.at(c.broken).fields.empty()) << "a timed-out phase contributes nothing";
    for (const PhaseId id : kPhaseIds) {
      const bool skipped = std::ranges::find(c.skipped, id) != c.skipped.end();
      if (id == c.broken) continue;
      EXPECT_EQ(state(outcomes, id), skipped ? PhaseState::Skipped : PhaseState::Ok) << label(id);
      // A skipped phase must not have been started at all, which its state alone would not show.
      EXPECT_EQ(std::ranges::count(journal_.events, "start " + std::string(label(id))), skipped ? 0 : 1) << label(id);
    }
    if (c.broken_state == PhaseState::Timeout) {
      const auto warned = capture->find(Level::Warn, "qel_exec_launcher::autodetect::orchestrator", "autodetect phase timed out");
      ASSERT_TRUE(warned);
      EXPECT_EQ(warned->field_text("phase"), "T3");
      EXPECT_EQ(warned->field_text("timeout_ms"), "30000");
      EXPECT_TRUE(journal_.tokens.at(PhaseId::T3).is_cancelled()) << "the phase's own signal goes at its limit";
      // T1 ran in the same wave as T3, so the limit of one phase must not cancel its neighbour or
      // the whole job.
      EXPECT_FALSE(journal_.tokens.at(PhaseId::T1).is_cancelled());
    }
  }
}

TEST_F(Orchestration, ACancelDuringAWaveLetsItFinishAndSkipsTheRest) {
  auto scripts = all_ok();
  Orchestrator orchestrator = table(scripts);
  // Declared before the io_context, so it is destroyed after it: a coroutine still held by the
  // io_context refers to this sink.
  RecordingSink sink(journal_);
  boost::asio::io_context io;
  std::optional<Outcomes> outcomes;
  // Started by hand and not through run(), because the cancel has to fall between the start of the
  // wave and its end.
  boost::asio::co_spawn(io, run_waves(orchestrator, context_, sink), [&](std::exception_ptr, Outcomes o) { outcomes = std::move(o); });
  // Runs what is ready without waiting. The clock has not moved yet, so T1 and T3 have started and
  // are asleep.
  io.poll();
  context_.cancel.cancel();
  // Moves the clock on until the outcomes arrive; the two sleeping phases wake normally and keep
  // their Ok.
  testing::drive(io, *timer_, [&] { return outcomes.has_value(); });
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(state(*outcomes, PhaseId::T1), PhaseState::Ok);
  EXPECT_EQ(state(*outcomes, PhaseId::T3), PhaseState::Ok);
  // The phases that never ran still get an outcome, so a cancelled run also ends with all six.
  for (const PhaseId id : {PhaseId::T2, PhaseId::T4, PhaseId::T5, PhaseId::T6}) {
    EXPECT_EQ(state(*outcomes, id), PhaseState::Skipped) << label(id);
  }
  EXPECT_EQ(starts(), (std::vector<std::string>{"start T1", "start T3"}));
}

TEST_F(Orchestration, APhaseMissingFromTheTableNeverRuns) {
  auto scripts = all_ok();
  scripts.erase(PhaseId::T2);
  const Orchestrator orchestrator = table(scripts);
  const Outcomes outcomes = run(orchestrator);
  // A phase that is not in the table gets no outcome, not even Skipped. T4 waits for it and is
  // left out as well, so 6 - 2 = 4 outcomes remain.
  EXPECT_FALSE(outcomes.contains(PhaseId::T2));
  EXPECT_FALSE(outcomes.contains(PhaseId::T4)) << "its dependant is never ready either";
  EXPECT_EQ(outcomes.size(), 4u);
  // Asked for directly, the same missing phase does give an outcome, and it is Skipped.
  const PhaseOutcome direct = testing::run_on(*timer_, run_phase(orchestrator, PhaseId::T2, context_, {}));
  EXPECT_EQ(direct.status, PhaseStatus::skipped());
}

TEST_F(Orchestration, ALimitPastTheClocksRangeStillEndsThePhase) {
  // Adding this limit to a start time above zero would overflow the signed count of nanoseconds.
  // The phase needs 1 s and must end as ok, not as a timeout from a deadline that wrapped into the
  // past.
  const Orchestrator orchestrator = table({{PhaseId::T1, Script{}}}, std::chrono::nanoseconds::max());
  const PhaseOutcome outcome = testing::run_on(*timer_, run_phase(orchestrator, PhaseId::T1, context_, {}));
  EXPECT_EQ(outcome.status, PhaseStatus::ok());
}

TEST_F(Orchestration, SkipsInAscendingOrder) {
  Journal journal;
  RecordingSink sink(journal);
  Outcomes outcomes;
  // T2 is blocked by the timed-out T1, and T4 by the T2 that was skipped a moment earlier in the
  // same pass, which is why ascending order matters. T5 is ready since T3 is ok, and T6 waits for
  // a T5 that has no outcome yet, so neither is touched.
  outcomes[PhaseId::T1] = PhaseOutcome{PhaseId::T1, PhaseStatus::timeout(), {}, {}};
  outcomes[PhaseId::T3] = PhaseOutcome{PhaseId::T3, PhaseStatus::ok(), {}, {}};
  skip_blocked(outcomes, sink);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"T2 Skipped", "record T2", "T4 Skipped", "record T4"}));
  // Fills in what still has no outcome, here T5 and T6, whether or not the prerequisite succeeded:
  // 4 outcomes become 6.
  skip_remaining(outcomes, sink);
  EXPECT_EQ(outcomes.size(), 6u);
  EXPECT_EQ(outcomes.at(PhaseId::T6).status, PhaseStatus::skipped());
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect
