// The parts of one collector tick that the runner tests drive by hand: a
// fake pacer and store, the runner's state and schedule, a maintenance
// handle without a worker, the threshold watch and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "collector_fixture.hpp"
#include "fake_runner_store.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::testing {

using runner::RunnerSchedule;
using runner::SamplerState;
using runner::TickContext;

class TickFixture : public ::testing::Test {
 protected:
  TickFixture() { schedule_ = RunnerSchedule::build({}, pacer_->clock().steady_now()); }

  TickContext tick() { return TickContext{store_, state_, schedule_, maintenance_, watch_, *pacer_, false}; }

  std::shared_ptr<FakePacer> pacer_ = std::make_shared<FakePacer>();
  FakeRunnerStore store_;
  SamplerState state_;
  RunnerSchedule schedule_;
  runner::maintenance::MaintenanceHandle maintenance_;
  qel_exec_history::collector::thresholds_watch::ThresholdWatch watch_{false, 300};
  qel_observability::testing::ScopedCapture capture_;
};

}  // namespace qel_executor::collector::testing
