/*
 * Follows an index job from the arguments of its call, through the status answers, to its end, and
 * checks the notes about low disk space. The loop under test starts the job, asks for its status
 * while it runs and cancels it when the cluster is busy or the budget is spent. It talks to a
 * scripted client on a timer that jumps to each deadline, so budgets and grace periods pass
 * without real waiting. Log lines are checked too, because some results show up only there.
 */
#include <gtest/gtest.h>

#include "ops_fixture.hpp"

namespace qel_exec_history::testing {
namespace {

using ops::Json;
using K = ops::SourceError::Kind;

TEST(OpsJob, StatusAnswersGiveOutcomeOrError) {
  struct Case {
    const char* answer;
    int kind;  // 0 still running, 1 outcome, 2 error
    bool complete = false;
    K error = K::Unavailable;
    std::string text = {};
  };
  // A finished job counts as complete even when it stopped appending for low disk, but not when
  // files were skipped for low disk, the round cap was hit or a skipped file carries the invalid
  // directory code. State names are matched by letter case, so "Done" is a bad answer.
  const std::vector<Case> cases{
      {R"({"state":"running"})", 0},
      {R"({"state":"done"})", 1, true},
      {R"({"state":"done","append_stop":"low_disk"})", 1, true},
      {R"({"state":"done","append_stop":"end","skipped_low_disk":true})", 1, false},
      {R"({"state":"done","append_stop":"round_cap"})", 1, false},
      {R"({"state":"done","skipped_files":[{"qel_code":"QEL_E_INVALID_TECHLOG_DIR"}]})", 1, false},
      {R"({"state":"cancelled"})", 1, false},
      {R"({"state":"failed","error":{"qel_code":"QEL_E_INDEX_BUSY"}})", 2, false, K::Busy, "круг дописывания пропущен"},
      {R"({"state":"failed","error":null})", 2, false, K::Unavailable, "index_techlog упал:  "},
      {R"({"state":"Done"})", 2, false, K::BadAnswer, R"(qel/job_status: непонятный ответ {"state":"Done"})"},
      {R"([1])", 2, false, K::BadAnswer, "qel/job_status: непонятный ответ [1]"},
  };
  for (const auto& c : cases) {
    const auto status = ops::parse_job_status(Json::parse(c.answer));
    // The kind is the position of the alternative in the variant, so reordering the alternatives
    // breaks the table. It is asserted first because get_if gives null for another alternative,
    // and the checks below would then be skipped silently.
    ASSERT_EQ(static_cast<int>(status.index()), c.kind) << c.answer;
    if (const auto* o = std::get_if<ops::IndexJobOutcome>(&status)) {
      EXPECT_EQ(o->complete, c.complete) << c.answer;
    }
    if (const auto* e = std::get_if<ops::SourceError>(&status)) {
      EXPECT_EQ(e->kind, c.error) << c.answer;
      EXPECT_EQ(e->text, c.text) << c.answer;
    }
  }
}

TEST(OpsJob, ArgumentsOfTheIndexCall) {
  const auto utc = [](std::int64_t) { return std::chrono::seconds(0); };
  ops::JobSettings settings;
  settings.job_budget = std::chrono::seconds(100);
  qel_observability::testing::ScopedCapture logs;
  // INT64_MIN cannot be turned into a local time, so prune_before is left out with a warning while
  // the rest of the call is still built. With the zero offset, 0 becomes midnight of 1970-01-01
  // and 3600 becomes 01:00.
  const auto args = ops::build_index_args({.prune_before = INT64_MIN, .thin_before = 0, .from = 3600, .heavy_allowed = true},
                                          settings, {}, utc);
  EXPECT_EQ(args["prune_budget_s"], 0);
  EXPECT_EQ(args["max_read_bytes"], 2'147'483'648ULL);
  EXPECT_FALSE(args.contains("prune_before"));
  EXPECT_FALSE(args.contains("compact_requested"));
  EXPECT_EQ(args["thin_before"], "1970-01-01T00:00:00");
  EXPECT_EQ(args["from"], "1970-01-01T01:00:00");
  EXPECT_EQ(args["load_guard"]["check_every_ms"], 2000);
  EXPECT_TRUE(logs->contains(qel_observability::Level::Warn, "qel::ops_history",
                             "ops history: index boundary does not convert to local time; this cut is skipped this round"));
}

// A server that answers the scripted status answers, then keeps the last.
class ScriptedJob final : public ops::IndexJobClient {
 public:
  Json start_answer = {{"type", "qel_job_handle"}, {"job_id", "j1"}};
  // Needs at least one answer before status() is called, since front() on an empty deque is
  // undefined.
  std::deque<Json> answers;
  bool busy = false;
  bool cancel_fails = false;
  int statuses = 0;
  int cancels = 0;

  boost::asio::awaitable<std::expected<Json, ops::SourceError>> start() override { co_return start_answer; }
  boost::asio::awaitable<std::expected<Json, ops::SourceError>> status(std::string) override {
    ++statuses;
    Json a = answers.front();
    // With one answer left it is repeated without end, which is how a test plays a job that never
    // stops.
    if (answers.size() > 1) answers.pop_front();
    co_return a;
  }
  boost::asio::awaitable<std::expected<void, ops::SourceError>> cancel(std::string) override {
    // Counted before the failure is returned, so cancels includes attempts that failed.
    ++cancels;
    if (cancel_fails) co_return std::unexpected(ops::SourceError{K::Unavailable, "gone"});
    co_return std::expected<void, ops::SourceError>{};
  }
  std::optional<cluster_busy::HoldReason> cluster_busy() override {
    if (!busy) return std::nullopt;
    return cluster_busy::HoldReason{};
  }
};

class OpsJobLoop : public ::testing::Test {
 protected:
  std::expected<ops::IndexJobOutcome, ops::SourceError> run(ScriptedJob& job) {
    return run_sync(ops::job_loop(job, settings_, timer_));
  }
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
  // Must stay below clock_: members are built in order of declaration, and the timer takes a copy
  // of that pointer.
  JumpTimer timer_{clock_};
  ops::JobSettings settings_;
  qel_observability::testing::ScopedCapture logs_;
};

TEST_F(OpsJobLoop, StartWithoutJobIdSendsNoStatus) {
  ScriptedJob job;
  // The id is a number instead of text, which counts as no id. The script has no answers, so the
  // loop must end before it asks for a status.
  job.start_answer = {{"job_id", 5}};
  const auto result = run(job);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, R"(index_techlog: нет job_id в ответе {"job_id":5})");
  EXPECT_EQ(job.statuses, 0);
}

TEST_F(OpsJobLoop, BusyClusterCancelsOnceAndAFailedCancelGivesUpAfterTheGrace) {
  ScriptedJob job;
  job.busy = true;
  job.cancel_fails = true;
  // The job says "running" for ever and its cancel fails, so only the end of the grace period can
  // finish the loop. The result is then an incomplete outcome, not an error, and carries the
  // figures of the last status, 7 bytes and 3 events.
  job.answers = {Json{{"state", "running"}, {"read_bytes", 7}, {"total_events", 3}}};
  const auto start = timer_.now();
  const auto result = run(job);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->complete);
  EXPECT_EQ(result->read_stats.read_bytes, 7u);
  EXPECT_EQ(result->total_events, 3u);
  EXPECT_EQ(job.cancels, 1);
  EXPECT_GE(timer_.now() - start, settings_.stop_grace);
  EXPECT_TRUE(logs_->contains(qel_observability::Level::Warn, "qel::ops_history",
                              "tech log indexing did not stop after cancel; its process is dropped"));
}

TEST_F(OpsJobLoop, BudgetCancelsAndTheEndStateIsRead) {
  settings_.job_budget = std::chrono::seconds(10);
  ScriptedJob job;
  // The loop has to keep asking after its cancel: the skipped count of 2 arrives only with the
  // final "cancelled" answer and would be lost if cancelling ended the loop.
  job.answers = {Json{{"state", "running"}}, Json{{"state", "running"}}, Json{{"state", "running"}},
                 Json{{"state", "cancelled"}, {"skipped_count", 2}, {"skipped_files", {{{"human_message", "broken"}}}}}};
  const auto result = run(job);
  ASSERT_TRUE(result);
  EXPECT_EQ(job.cancels, 1);
  EXPECT_EQ(result->skipped_count, 2u);
  const auto warned = logs_->find(qel_observability::Level::Warn, "qel::ops_history",
                                  "tech log indexing skipped broken files; the rest of the index is refreshed");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->field_text("skipped"), "2");
}

TEST(OpsLowDisk, OneNoteAnHourAndOneResume) {
  qel_observability::testing::ScopedCapture logs;
  std::optional<std::int64_t> state;
  const ops::LowDiskNote note{"D", 1, 2};
  EXPECT_TRUE(ops::low_disk::check(state, 0, note));
  // The hour runs from the last note given: 3599 seconds after it the check stays silent, and at
  // 3600 it speaks again.
  EXPECT_FALSE(ops::low_disk::check(state, 3599, note));
  EXPECT_TRUE(ops::low_disk::check(state, 3600, note));
  // The first call reports the resumption; the second finds no low-disk state left to end and logs
  // nothing, which keeps the count at 1.
  ops::low_disk::resumed(state);
  ops::low_disk::resumed(state);
  EXPECT_EQ(std::ranges::count_if(logs->events(), [](const auto& e) { return e.level == qel_observability::Level::Info; }), 1);
}

}  // namespace
}  // namespace qel_exec_history::testing
