// The job registry: one running job, retention, views; the credentials
// buffer; the ledger of the secrets a run stored.
#include <gtest/gtest.h>

#include <stdexcept>

#include "autodetect_support.hpp"
#include "qel_exec_launcher/autodetect/registry.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::autodetect {
namespace {

using namespace std::chrono_literals;
using testing::ManualTimer;

// The timer is declared before the registry because members are built in that order and the
// registry takes it in its constructor. Both share it, so a test moves the clock by hand and never
// waits for the 3600 s retention.
class Registry : public ::testing::Test {
 protected:
  std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
  JobRegistry registry_{3600s, timer_};
};

TEST_F(Registry, OneJobRunsAtATime) {
  ASSERT_TRUE(registry_.register_job("job-1"));
  // The refusal carries the id of the job that holds the slot, not of the one refused.
  EXPECT_EQ(registry_.register_job("job-2"), std::unexpected(std::string("job-1")));
  EXPECT_FALSE(registry_.job_status("job-2")) << "nothing registered";
  EXPECT_EQ(registry_.running_job(), "job-1");
  ASSERT_TRUE(registry_.cancel("job-1"));
  EXPECT_TRUE(registry_.register_job("job-2")) << "a cancelled job no longer runs";
  registry_.mark_done("job-2");
  EXPECT_TRUE(registry_.register_job("job-3"));
  EXPECT_EQ(registry_.cancel("unknown"), std::nullopt);
}

TEST_F(Registry, CancellingAFinishedJobKeepsItsResults) {
  ASSERT_TRUE(registry_.register_job("job-1"));
  registry_.record("job-1", PhaseOutcome{PhaseId::T1, PhaseStatus::ok(), {{"cluster_id", "c"}}, {"a1"}});
  registry_.mark_done("job-1");
  // Cancelling still succeeds on a finished job: it adds the cancelled mark beside done and leaves
  // the recorded fields alone.
  ASSERT_TRUE(registry_.cancel("job-1"));
  const auto status = registry_.job_status("job-1");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->done);
  EXPECT_TRUE(status->cancelled);
  EXPECT_EQ(status->fields, (Fields{{"cluster_id", "c"}}));
}

TEST_F(Registry, JobsExpireAnHourAfterTheyFinished) {
  ASSERT_TRUE(registry_.register_job("done"));
  // The 100 s before the end separate the two possible starting points: at 3699 s after
  // registration the job is still there, though counted from its start it would have expired at
  // 3600 s.
  timer_->advance(100s);
  registry_.mark_done("done");
  timer_->advance(3599s);
  EXPECT_TRUE(registry_.job_status("done"));
  // Exactly 3600 s after the end the job is gone, so the limit itself already counts as expired.
  timer_->advance(1s);
  EXPECT_FALSE(registry_.job_status("done"));
  EXPECT_FALSE(registry_.cancel("done")) << "a purged id is unknown";
}

TEST_F(Registry, AJobWhoseTaskEndedAbnormallyExpiresFromItsStart) {
  qel_observability::testing::ScopedCapture capture;
  ASSERT_TRUE(registry_.register_job("broken"));
  boost::asio::io_context io;
  // The co_return after the throw makes the lambda a coroutine. Without it the exception would be
  // thrown while the argument is being built, not inside the task the registry watches.
  registry_.attach_task("broken", JobTask::spawn(io.get_executor(), []() -> boost::asio::awaitable<void> {
                          throw std::runtime_error("phase factory exploded");
                          co_return;
                        }()));
  io.run();
  EXPECT_TRUE(capture->contains(qel_observability::Level::Error, "qel_exec_launcher::autodetect", "autodetect job ended abnormally"));
  EXPECT_EQ(registry_.running_job(), std::nullopt) << "a finished task no longer runs";
  EXPECT_TRUE(registry_.register_job("next")) << "and does not block the next run";
  // mark_done was never called, so there is no finishing time and the retention counts from
  // registration; the clock has not moved since then.
  timer_->advance(3600s);
  EXPECT_FALSE(registry_.job_status("broken"));
}

TEST_F(Registry, ViewsMergeWhatThePhasesRecorded) {
  ASSERT_TRUE(registry_.register_job("job-1"));
  registry_.set_status("job-1", PhaseId::T1, PhaseStatus::running());
  // Recording an outcome does not change the live status: T1 still shows "running" and T3
  // "pending" below, although both outcomes are ok. The live state moves through set_status.
  registry_.record("job-1", PhaseOutcome{PhaseId::T1, PhaseStatus::ok(), {{"shared", "T1"}, {"cluster_id", "c"}}, {"a1", "a2"}});
  // Repeats the field "shared" and the alias "a2" on purpose: the later phase's value replaces the
  // earlier one, and an alias recorded twice is listed once.
  registry_.record("job-1", PhaseOutcome{PhaseId::T3, PhaseStatus::ok(), {{"shared", "T3"}}, {"a2", "a3"}});
  // Calls for an unknown id must pass quietly and leave job-1 as it is.
  registry_.set_status("unknown", PhaseId::T1, PhaseStatus::ok());
  registry_.record("unknown", PhaseOutcome{});
  registry_.mark_done("unknown");

  const auto status = registry_.job_status("job-1");
  ASSERT_TRUE(status);
  EXPECT_EQ(to_json(*status),
            (Json{{"job_id", "job-1"},
                  {"done", false},
                  {"cancelled", false},
                  {"fields", {{"cluster_id", "c"}, {"shared", "T3"}}},
                  {"phases", Json::array({{{"phase", "T1"}, {"status", {{"state", "running"}}}},
                                          {{"phase", "T2"}, {"status", {{"state", "pending"}}}},
                                          {{"phase", "T3"}, {"status", {{"state", "pending"}}}},
                                          {{"phase", "T4"}, {"status", {{"state", "pending"}}}},
                                          {{"phase", "T5"}, {"status", {{"state", "pending"}}}},
                                          {{"phase", "T6"}, {"status", {{"state", "pending"}}}}})}}));
  const auto result = registry_.job_result("job-1");
  ASSERT_TRUE(result);
  const Json json = to_json(*result);
  EXPECT_EQ(json.at("aliases"), (Json{"a1", "a2", "a3"}));
  // The result view takes the state from the recorded outcome, hence "ok" here where the status
  // view says "pending".
  EXPECT_EQ(json.at("phases")[2], (Json{{"phase", "T3"}, {"status", {{"state", "ok"}}}, {"fields", {{"shared", "T3"}}}, {"aliases", {"a2", "a3"}}}));
  EXPECT_EQ(json.at("phases")[1], (Json{{"phase", "T2"}, {"status", {{"state", "skipped"}}}, {"fields", Json::object()}, {"aliases", Json::array()}}))
      << "a phase without an outcome shows as skipped";
  // Position 1 is right behind the opening brace, so "aliases" is the first member.
  EXPECT_EQ(json.dump().find("\"aliases\""), 1u) << "members in byte order";
}

TEST(AutodetectCredentialsBuffer, StoreTakeClear) {
  CredentialsBuffer buffer;
  auto input = std::make_shared<const RunInput>();
  // The weak pointer watches the record without keeping it alive. Once the pointer is moved into
  // the buffer nothing else here owns it, so it expires as soon as take() lets go and its result
  // is dropped.
  std::weak_ptr<const RunInput> watched = input;
  buffer.store("job-1", std::move(input));
  buffer.store("job-2", std::make_shared<const RunInput>());
  EXPECT_TRUE(buffer.holds("job-1"));
  buffer.take("job-1");
  EXPECT_TRUE(watched.expired()) << "the record is released";
  buffer.clear();
  EXPECT_FALSE(buffer.holds("job-2"));
}

TEST(AutodetectSecretLedger, SecretsNotHandedOutGoWhenTheRunEnds) {
  auto store = std::make_shared<testing::MemorySecretStore>();
  SecretLedger ledger;
  for (const auto* purpose : {"cluster", "ssh", "winrm"}) {
    const auto alias = store_secret("default", *store, "1d-er", purpose, "s3cr3t");
    ASSERT_TRUE(alias);
    // While the run is open the ledger accepts each alias and remembers which store holds it,
    // which the sweep needs to delete it.
    EXPECT_TRUE(ledger.note(store, *alias));
  }
  // Only the winrm secret is handed out, so closing the ledger deletes the cluster and ssh entries
  // from the store.
  ledger.hand_out({"com.qel.default.mcp-1d-er::qel/1d-er/winrm"});
  ledger.close_and_sweep();
  EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{{"com.qel.default.mcp-1d-er::qel/1d-er/winrm", "s3cr3t"}}));
  const auto late = store_secret("default", *store, "1c-rac", "cluster", "late");
  // A write that finishes after the sweep is turned down, and the entry is removed at once: the
  // store still holds one. Otherwise a late phase would leave a secret that nobody refers to.
  EXPECT_FALSE(ledger.note(store, *late)) << "stored after the run ended";
  EXPECT_EQ(store->entries().size(), 1u);
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect
