/*
 * Runs the weekly lint job on a timer that moves only by hand. The fixture stores one page nobody
 * links to and starts the job on its own io_context; each test then advances the timer, polls the
 * context and counts the passes the emitter kept. The job makes no progress between polls, so a
 * pass can appear only after advance().
 */
#include "fixture.hpp"
#include "qel_exec_wiki/wiki/lint_cron.hpp"

namespace qel_exec_wiki::testing {
namespace {

using namespace std::chrono_literals;
namespace cron = wiki::lint_cron;

class RecordingEmitter final : public cron::LintFindingsEmitter {
 public:
  boost::asio::awaitable<void> emit(wiki::lint::Findings findings) override {
    passes.push_back(std::move(findings));
    co_return;
  }
  std::vector<wiki::lint::Findings> passes;
};

class WikiLintCron : public WikiDb {
 protected:
  WikiLintCron() {
    page("lonely", "nobody links here");
    release_lock();
    cron::spawn_lint_cron(io_.get_executor(), {shared_, emitter_, timer_, clock_}, cron::LintCronConfig{});
    // Brings the job to its first wait, so that the advances in the tests count from its start.
    io_.poll();
  }
  void advance(std::chrono::nanoseconds by) {
    timer_->advance(by);
    io_.poll();
  }

  boost::asio::io_context io_;
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<qel_exec_proto::ManualTimer> timer_ = std::make_shared<qel_exec_proto::ManualTimer>();
};

TEST_F(WikiLintCron, FirstPassAfterHalfAnHourThenWeekly) {
  // One nanosecond short gives nothing and the next completes the delay; the second pair does the
  // same for 604'800 s, counted from the first pass.
  advance(1800s - 1ns);
  EXPECT_TRUE(emitter_->passes.empty());
  advance(1ns);
  ASSERT_EQ(emitter_->passes.size(), 1u);
  EXPECT_EQ(emitter_->passes[0].size(), 1u);
  EXPECT_EQ(emitter_->passes[0][0]["check"], "orphans");
  advance(604'800s - 1ns);
  EXPECT_EQ(emitter_->passes.size(), 1u);
  advance(1ns);
  EXPECT_EQ(emitter_->passes.size(), 2u);
}

TEST_F(WikiLintCron, HealthyBaseEmitsNothing) {
  // A link from the page to itself is enough to stop it being an orphan.
  exec("INSERT INTO wiki_links VALUES ('lonely', 'lonely', 'related', 1.0, 'manual')");
  release_lock();
  advance(1800s);
  EXPECT_TRUE(emitter_->passes.empty());
  // Silence alone could also mean the job had ended; one waiter shows it is waiting for its next
  // pass.
  EXPECT_EQ(timer_->waiting(), 1u);
}

TEST(WikiLintCronConfig, DisabledStartsNothing) {
  boost::asio::io_context io;
  EXPECT_FALSE(cron::spawn_lint_cron(io.get_executor(), {}, cron::LintCronConfig{.enabled = false}));
  EXPECT_EQ(io.poll(), 0u);
}

}  // namespace
}  // namespace qel_exec_wiki::testing
