// The job manager and the job methods, with a clock the test moves and job
// work that runs on a thread of its own and waits for the test's go.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "long_op/job_json.hpp"
#include "long_op/manager.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"
#include "server.hpp"

namespace qel_techlog_server {
namespace {

using long_op::manager::CancelToken;
using long_op::manager::JobError;
using long_op::manager::JobHandle;
using long_op::manager::JobManager;
using long_op::manager::JobStatus;
using qel_base::json::Value;
using std::chrono::seconds;

// Work whose every step is released by the test.
struct ScriptedWork {
  // Declared ahead of `has_started`, whose initialiser takes this promise's future; members are
  // initialised in declaration order.
  std::promise<void> started;
  std::shared_future<void> has_started = started.get_future().share();
  std::promise<std::function<std::expected<void, JobError>(JobHandle&, const CancelToken&)>> step;

  // The returned work holds a pointer to this object, so the object must outlive the worker
  // thread. It can run once: a second `set_value` on `started` would throw.
  long_op::manager::JobWork work() {
    return [this](JobHandle& handle, const CancelToken& token) {
      started.set_value();
      // Blocks the worker until the test supplies a step, then runs that step on the worker
      // thread. Until then the job stays in its running state.
      return step.get_future().get()(handle, token);
    };
  }
};

// The manager gets its clock, random source and thread starter from this fixture. Time moves just
// when a test advances `clock_`, and the worker threads land in `threads_`, where the fixture can
// join them.
class JobsTest : public ::testing::Test {
 protected:
  // Joins what a test left running; destroying a std::thread that is still joinable ends the
  // process.
  void TearDown() override {
    for (auto& t : threads_) t.join();
  }

  // Built anew for each call around the same manager and clock, so successive calls see the same
  // jobs. The tool parts stay empty, as the job methods tested here do without them.
  server::ServerState state() {
    return {.descriptors = {}, .tool_table = {}, .config = std::nullopt, .jobs = manager_, .clock = clock_};
  }

  std::expected<Value, server::RpcError> status(const qel_base::Uuid& id) {
    auto s = state();
    return server::job_status(s, Value{{"job_id", id.to_string()}});
  }

  std::expected<Value, server::RpcError> cancel(const qel_base::Uuid& id) {
    auto s = state();
    return server::job_cancel(s, Value{{"job_id", id.to_string()}});
  }

  // Runs the job to its end and waits for the worker thread.
  void finish(ScriptedWork& work, std::function<std::expected<void, JobError>(JobHandle&, const CancelToken&)> step) {
    // Makes sure the work was entered before its step is released. The thread joined below is the
    // newest one, so `finish` has to be called for the job started last.
    work.has_started.wait();
    work.step.set_value(std::move(step));
    threads_.back().join();
    // Removed after the join, since `TearDown` would otherwise join the same thread again and
    // throw.
    threads_.pop_back();
  }

  // `clock_` and `threads_` come before `manager_`: the manager's initialiser reads the clock, and
  // its thread starter appends to the vector.
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  std::vector<std::thread> threads_;
  // The third argument is how the manager runs a job: each task gets its own thread. The fixed
  // seed 7 makes the random source repeatable.
  std::shared_ptr<JobManager> manager_ = std::make_shared<JobManager>(
      clock_, std::make_shared<qel_platform::testing::FakeRandom>(7),
      [this](std::function<void()> task) { threads_.emplace_back(std::move(task)); });
};

const auto ok_step = [](JobHandle&, const CancelToken&) -> std::expected<void, JobError> { return {}; };

// Looks at one job three times: before any report, halfway, and after its end. The worker is held
// at a known point each time, so the answers don't depend on thread timing.
TEST_F(JobsTest, StatusIsAnsweredWhileTheWorkRunsAndShowsItsProgress) {
  ScriptedWork work;
  const auto id = manager_->start(20, work.work());
  work.has_started.wait();

  auto running = status(id);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->at("state"), "running");
  EXPECT_EQ(running->at("progress"), 0.0);
  EXPECT_TRUE(running->at("eta_s").is_null());
  EXPECT_TRUE(running->at("finished_at").is_null());
  EXPECT_EQ(running->at("skipped_files"), Value::array());
  EXPECT_EQ(running->at("job_id"), id.to_string());
  EXPECT_EQ(running->at("started_at"), "2024-01-01T00:00:00Z");
  EXPECT_EQ(running->at("pruned_by_age_hours"), 0);
  EXPECT_EQ(running->at("load_stopped"), false);
  // A statistic without a value is left out, whereas `eta_s` and `finished_at` are present as
  // null.
  EXPECT_FALSE(running->contains("file_bytes"));

  std::promise<void> reported;
  std::promise<void> go_on;
  // The step captures locals of the test by reference, so the worker must be joined before the
  // test returns.
  work.step.set_value([&](JobHandle& handle, const CancelToken&) -> std::expected<void, JobError> {
    handle.report_progress(0, 0);
    clock_->advance(seconds{10});
    // 5 of 20 files after 10 seconds: progress is 5 / 20 = 0.25, and the 15 files left at 2
    // seconds each give an estimate of 30 seconds.
    handle.report_progress(5, 1234);
    // More notes than the answer lists: the count reaches 25 while the list stops at the first 20,
    // numbered 0 to 19.
    for (int i = 0; i < 25; ++i) handle.note_skipped({"QEL_E_PARSE", "файл " + std::to_string(i)});
    reported.set_value();
    // Keeps the job running while the test reads the midway status; returning here would turn it
    // into a done job.
    go_on.get_future().wait();
    return {};
  });
  reported.get_future().wait();

  auto midway = status(id);
  ASSERT_TRUE(midway);
  EXPECT_EQ(midway->at("eta_s"), 30);
  EXPECT_EQ(midway->at("progress"), 0.25);
  EXPECT_EQ(midway->at("total_events"), 1234);
  EXPECT_EQ(midway->at("skipped_count"), 25);
  ASSERT_EQ(midway->at("skipped_files").size(), 20U);
  EXPECT_EQ(midway->at("skipped_files")[19], (Value{{"human_message", "файл 19"}, {"qel_code", "QEL_E_PARSE"}}));

  go_on.set_value();
  // Joined by hand rather than through `finish`, because the step is already set and a promise
  // accepts one value.
  threads_.back().join();
  threads_.pop_back();
  auto done = status(id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->at("state"), "done");
  EXPECT_EQ(done->at("progress"), 1.0);
  EXPECT_EQ(done->at("eta_s"), 0);
  EXPECT_EQ(done->at("finished_at"), "2024-01-01T00:00:10Z");
}

// At 0.9 seconds no estimate exists although one file of four is done. At 5.9 seconds all four are
// done, so there is nothing left to estimate. Both readings are taken inside the work, since a
// finished job reports 0 instead.
TEST_F(JobsTest, EtaIsAbsentBeforeTheFirstSecondAndWhenAllFilesAreDone) {
  ScriptedWork work;
  const auto id = manager_->start(4, work.work());
  std::optional<std::uint64_t> early, all_done;
  finish(work, [&](JobHandle& handle, const CancelToken&) -> std::expected<void, JobError> {
    clock_->advance(std::chrono::milliseconds{900});
    handle.report_progress(1, 1);
    early = handle.copy().eta_s;
    clock_->advance(seconds{5});
    handle.report_progress(4, 9);
    all_done = handle.copy().eta_s;
    return {};
  });
  EXPECT_FALSE(early);
  EXPECT_FALSE(all_done);
  EXPECT_TRUE(status(id));
}

// A done job stays readable for 300 seconds and a failed one for 30. The limit itself is already
// too late: a done job is found at 299 seconds and gone at 300.
TEST_F(JobsTest, FinishedJobsAreKeptForTheirRetention) {
  struct Case {
    std::function<std::expected<void, JobError>(JobHandle&, const CancelToken&)> step;
    JobStatus state;
    int retention_s;
  };
  const std::vector<Case> cases = {
      {ok_step, JobStatus::done, 300},
      {[](JobHandle&, const CancelToken&) -> std::expected<void, JobError> {
         return std::unexpected(JobError{"QEL_E_INDEX_BUSY", "занят"});
       },
       JobStatus::failed, 30},
  };
  for (const auto& c : cases) {
    ScriptedWork work;
    const auto id = manager_->start(1, work.work());
    finish(work, c.step);
    EXPECT_EQ(manager_->snapshot(id)->state, c.state);
    clock_->advance(seconds{c.retention_s - 1});
    EXPECT_TRUE(status(id));
    clock_->advance(seconds{1});
    auto gone = status(id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().qel_code, "QEL_E_JOB_NOT_FOUND");
  }
}

TEST_F(JobsTest, FailedJobCarriesItsError) {
  ScriptedWork work;
  const auto id = manager_->start(1, work.work());
  finish(work, [](JobHandle&, const CancelToken&) -> std::expected<void, JobError> {
    return std::unexpected(JobError{"QEL_E_INDEX_BUSY", "Индекс занят"});
  });
  auto failed = status(id);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->at("state"), "failed");
  EXPECT_EQ(failed->at("error"), (Value{{"human_message", "Индекс занят"}, {"qel_code", "QEL_E_INDEX_BUSY"}}));
  EXPECT_EQ(failed->at("eta_s"), 0);
}

// The first cancel answers true and fixes the finish time; a repeat on the cancelled job answers
// false. The work learns of it through its token, and its later return changes neither the state
// nor that time.
TEST_F(JobsTest, CancelMarksARunningJobOnceAndTheWorkSeesTheToken) {
  ScriptedWork work;
  const auto id = manager_->start(3, work.work());
  work.has_started.wait();

  auto first = cancel(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("cancelled"), true);
  EXPECT_EQ(cancel(id)->at("cancelled"), false);
  const auto marked_at = manager_->snapshot(id)->finished_at;
  EXPECT_EQ(manager_->snapshot(id)->state, JobStatus::cancelled);

  bool seen = false;
  // Moves the clock between the cancel and the end of the work, so that a finish time written
  // again at the end would differ from `marked_at`.
  clock_->advance(seconds{5});
  finish(work, [&](JobHandle&, const CancelToken& token) -> std::expected<void, JobError> {
    seen = token.is_set();
    return {};
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(manager_->snapshot(id)->state, JobStatus::cancelled);
  EXPECT_EQ(manager_->snapshot(id)->finished_at, marked_at);

  // Retention runs from the cancel, not from the end of the work: 5 + 24 = 29 seconds still finds
  // the job, and the 30th drops it.
  clock_->advance(seconds{24});
  EXPECT_TRUE(status(id));
  clock_->advance(seconds{1});
  EXPECT_FALSE(status(id));
}

// Unlike a repeated cancel, which answers false, cancelling a job that is already done answers
// true and leaves its state alone.
TEST_F(JobsTest, CancellingADoneJobAnswersTrueAndKeepsItDone) {
  ScriptedWork work;
  const auto id = manager_->start(1, work.work());
  finish(work, ok_step);
  EXPECT_EQ(cancel(id)->at("cancelled"), true);
  EXPECT_EQ(status(id)->at("state"), "done");
}

// An error returned after the cancel replaces the cancelled state with failed. In the earlier
// cancel test, work that read the token and returned without an error stayed cancelled.
TEST_F(JobsTest, WorkThatEndsAfterACancelStillEndsDoneOrFailed) {
  ScriptedWork work;
  const auto id = manager_->start(1, work.work());
  work.has_started.wait();
  ASSERT_TRUE(cancel(id));
  // The work finished its last step without looking at the token again.
  finish(work, [](JobHandle&, const CancelToken&) -> std::expected<void, JobError> {
    return std::unexpected(JobError{"QEL_E_INDEX_DAMAGED", "повреждён"});
  });
  EXPECT_EQ(manager_->snapshot(id)->state, JobStatus::failed);
}

// `wait_for` tells the two endings apart by its result: false when the time runs out, true when
// the token is set, at once if it was set before the call.
TEST(CancelTokenWait, EndsWhenTheTokenIsSetAndNotBefore) {
  CancelToken token;
  EXPECT_FALSE(token.wait_for(std::chrono::milliseconds(1)));
  // The explicit launch policy matters: a deferred task would not start by itself, and the timed
  // wait below would report deferred instead of ready.
  auto waited = std::async(std::launch::async, [&] { return token.wait_for(std::chrono::hours(1)); });
  EXPECT_TRUE(token.set());
  // A watchdog only: the wait ends as soon as the token is set.
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  EXPECT_TRUE(token.wait_for(std::chrono::hours(1)));
}

// Plain hex, upper case with hyphens, braces and the urn prefix all name the same id, which is
// written back in lower case with hyphens. Parameters that are an array instead of an object are
// refused.
TEST(JobIds, AcceptedForms) {
  for (const char* text : {"6f9619ff8b86d011b42d00cf4fc964ff", "6F9619FF-8B86-D011-B42D-00CF4FC964FF",
                           "{6f9619ff-8b86-d011-b42d-00cf4fc964ff}", "urn:uuid:6f9619ff-8b86-d011-b42d-00cf4fc964ff"}) {
    auto id = server::parse_job_id("qel/job_status", Value{{"job_id", text}});
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->to_string(), "6f9619ff-8b86-d011-b42d-00cf4fc964ff");
  }
  EXPECT_FALSE(server::parse_job_id("qel/job_status", Value::array()));
}

TEST(JobJson, TimesAndStatsAreWrittenInTheirForms) {
  long_op::manager::JobRecord record;
  // The fraction is written with nine digits, trailing zeros included, hence .123456700 in the
  // expected text.
  record.started_at = std::chrono::system_clock::time_point{seconds{1769850307}} + std::chrono::nanoseconds{123456700};
  record.stats.file_bytes = 4096;
  // Cuts the time to its hour: 1769850307 % 3600 is 307, the 5 minutes 7 seconds past 09:00. A
  // local time is written without the Z that `started_at` carries.
  record.stats.oldest_hour = long_op::LocalDateTime{seconds{1769850307 - 1769850307 % 3600}};
  record.stats.append_stop = long_op::AppendStop::size_limit;
  const auto job = long_op::job_object(record);
  EXPECT_EQ(job.at("started_at"), "2026-01-31T09:05:07.123456700Z");
  EXPECT_EQ(job.at("file_bytes"), 4096);
  EXPECT_EQ(job.at("oldest_hour"), "2026-01-31T09:00:00");
  EXPECT_EQ(job.at("append_stop"), "size_limit");
  EXPECT_FALSE(job.contains("compaction"));
}

}  // namespace
}  // namespace qel_techlog_server
