/*
 * Checks the background task that repeats the rounds: it isn't started when disabled, and it skips
 * its round while the service's heartbeat is fresh. The task works on the fixture's io context and
 * timer, so nothing moves until step() polls. Results are read through the fixture's own runner on
 * the same store file.
 */
#include <gtest/gtest.h>

#include "eventlog_fixture.hpp"
#include "qel_exec_history/eventlog_history/spawn.hpp"

namespace qel_exec_history::eventlog_history {
namespace {

using namespace testing;

class EventlogSpawnTest : public EventlogTest {
 protected:
  TaskServices services() {
    // Both executors belong to the one io context, so all the work of the task runs inside the
    // polls of the test.
    return {io_.get_executor(), io_.get_executor(), timer_, clock_, nullptr};
  }
  // Moves the timer over `waits` waits of the task.
  void step(std::size_t waits) {
    for (std::size_t i = 0; i < waits; ++i) {
      // The poll brings the task to its next wait before the timer moves. Unlike drive(), this
      // loop counts waits, because the spawned task goes on until it is cancelled.
      io_.poll();
      io_.restart();
      ASSERT_GT(timer_->waiting(), 0u);
      timer_->advance(timer_->next_deadline() - timer_->now());
    }
    // Runs what the last advance woke, so the caller can check its effects.
    io_.poll();
  }
};

TEST_F(EventlogSpawnTest, DisabledTaskIsNotSpawned) {
  EventlogHistoryConfig config;
  config.enabled = false;
  EXPECT_FALSE(spawn(store_path(), {}, adapter_, config, "1.0.0", services()));
  EXPECT_EQ(messages(log_, "eventlog history disabled by config; not spawning").size(), 1u);
}

TEST_F(EventlogSpawnTest, RoundsAnIntervalApartWhileTheServiceIsSilent) {
  adapter_->bases = std::vector<EventlogInfobase>{};
  auto handle = spawn(store_path(), {}, adapter_, EventlogHistoryConfig{}, "1.0.0", services());
  ASSERT_TRUE(handle);
  step(1);  // the first wait
  EXPECT_EQ(meta("eventlog.history.status"), "no_bases");
  set_meta("service_heartbeat", std::to_string(qel_platform::unix_seconds(*clock_)));
  step(1);
  EXPECT_EQ(messages(log_, "eventlog history: service heartbeat is fresh; round skipped").size(), 1u);
  // Still one event after the second wait, so the skipped round didn't get as far as the list of
  // infobases.
  EXPECT_EQ(messages(log_, "eventlog history: no infobases marked for reports; round skipped").size(), 1u);
  handle->cancel();
  // Lets the cancelled task unwind while the objects it uses still exist.
  io_.poll();
}

}  // namespace
}  // namespace qel_exec_history::eventlog_history
