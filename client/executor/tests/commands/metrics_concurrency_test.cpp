// Many metrics commands at once on the commands' one store connection, the
// way the window asks for a quarter's charts: every answer is the one the
// same request gets alone, and none fails.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/harness.hpp"
#include "fixture_store.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {
namespace {

namespace fixture = qel_exec_reports::testing;

// 2026-01-01T00:00:00Z, the end of the stored month.
constexpr std::int64_t kCollectedUntil = 1767225600;
// 30 days of 86400 seconds before the end, which is 2025-12-02T00:00:00Z. The fixture fills the
// store from here on.
constexpr std::int64_t kMonthStart = kCollectedUntil - 30 * 86400;
// 90 days before the end, 2025-10-03T00:00:00Z, so the first 60 days of a quarter request hold no
// stored data.
constexpr std::int64_t kQuarterStart = kCollectedUntil - 90 * 86400;
constexpr std::size_t kRuntimeThreads = 4;  // as the window's runtime
// With the nine requests of quarter_asks this makes 108 at once.
constexpr int kRounds = 12;

struct Ask {
  std::string type;
  Value payload;
};

// Mixes long and short ranges and three commands, so that different reads overlap. The first entry
// must remain the cpu series over the quarter, because the test checks its step and points by
// index.
std::vector<Ask> quarter_asks(const fixture::FixtureIds& ids) {
  std::vector<Ask> asks;
  for (const auto id : {ids.cpu, ids.errors, ids.memory}) {
    asks.push_back({"qel/metrics.query", Value{{"series_id", std::to_string(id)}, {"from", kQuarterStart}, {"to", kCollectedUntil}}});
    asks.push_back({"qel/metrics.query", Value{{"series_id", std::to_string(id)}, {"from", kMonthStart}, {"to", kCollectedUntil}}});
  }
  asks.push_back({"qel/metrics.family", Value::array({"cpu.*", kQuarterStart, kCollectedUntil})});
  asks.push_back({"qel/metrics.family", Value::array({"eventlog.*", kQuarterStart, kCollectedUntil})});
  asks.push_back({"qel/metrics.overview", Value{{"from", kQuarterStart}, {"to", kCollectedUntil}}});
  return asks;
}

struct Blocking {
  // Becomes the ending of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  std::size_t pool_threads;  // none: a thread of its own per work, as the window runs
};

class MetricsConcurrency : public ::testing::TestWithParam<Blocking> {
 protected:
  MetricsConcurrency() {
    harness.clock->set(std::chrono::system_clock::time_point{std::chrono::seconds{kCollectedUntil}});
    {
      // This first store only fills the file. The inner block closes it before the holder opens
      // the same path, and only the series ids are kept.
      auto opened = qel_metrics_store::MetricsStore::open(dir.path() / "metrics.sqlite", {}, harness.clock);
      // Throws because the ASSERT macros return from the function, which a constructor does not
      // allow.
      if (!opened) throw std::runtime_error(qel_metrics_store::to_string(opened.error()));
      ids = fixture::fill_month(*opened, kMonthStart);
    }
    auto holder = collector::update::StoreHolder::open(dir.path() / "metrics.sqlite", {}, harness.clock);
    if (!holder) throw std::runtime_error(qel_metrics_store::to_string(holder.error()));
    harness.context.metrics_holder = std::move(*holder);
    // Read from the holder after its move into the context, so the pointer belongs to the holder
    // that stays.
    harness.context.metrics = harness.context.metrics_holder->look().store;
    // Zero leaves context.blocking as the Harness set it, which is the thread per work case.
    if (GetParam().pool_threads > 0) {
      pool = std::make_unique<boost::asio::thread_pool>(GetParam().pool_threads);
      harness.context.blocking = pool->get_executor();
    }
    harness.register_table();
  }

  ~MetricsConcurrency() override {
    // Waits for work still in the pool while the harness and its store exist; the members are
    // destroyed only after this body.
    if (pool) pool->join();
  }

  // Declared before the harness and so destroyed after it: the directory outlives the store opened
  // inside it.
  qel_platform::testing::TempDir dir;
  Harness harness;
  fixture::FixtureIds ids;
  std::unique_ptr<boost::asio::thread_pool> pool;
};

// Turns a failure into a value, so that a failed concurrent request shows up as a mismatch with
// its error text.
Value answer_of(const IpcOutcome& outcome) {
  const auto* failure = std::get_if<IpcOutcome::Failure>(&outcome.value);
  return failure != nullptr ? Value{{"failure", failure->error.text()}} : reply_of(outcome).payload;
}

TEST_P(MetricsConcurrency, QuarterRequestsAtOnceAnswerAsAlone) {
  const auto asks = quarter_asks(ids);
  std::vector<Value> alone;
  for (const auto& ask : asks) {
    alone.push_back(answer_of(harness.send(ask.type, ask.payload)));
    // Two equal failures would compare as equal later, so a failure in the baseline has to stop
    // the test here.
    ASSERT_FALSE(alone.back().contains("failure")) << ask.type << " " << alone.back();
  }
  ASSERT_EQ(alone[0]["step_s"], 3600);
  ASSERT_FALSE(alone[0]["points"].empty());

  // Filled completely before anything is launched and left unchanged afterwards, so references to
  // its elements stay valid while the coroutines run.
  std::vector<Envelope> requests;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& ask : asks) requests.push_back(harness.request(ask.type, ask.payload));
  }
  boost::asio::thread_pool runtime(kRuntimeThreads);
  std::vector<std::future<IpcOutcome>> outcomes;
  for (const auto& request : requests) {
    // use_future returns at once, so every request is launched before the first result is awaited.
    outcomes.push_back(boost::asio::co_spawn(runtime, harness.router->dispatch(request), boost::asio::use_future));
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // The requests repeat in rounds of nine, so the remainder finds the matching baseline: request
    // 10 is compared with answer 1. get() waits for the result and rethrows an exception from the
    // coroutine.
    EXPECT_EQ(answer_of(outcomes[i].get()), alone[i % asks.size()]) << requests[i].type << " " << requests[i].payload;
  }
  runtime.join();
}

// Runs the same test with a thread for each piece of work and with a pool of two, which is smaller
// than the four runtime threads, so work has to queue.
INSTANTIATE_TEST_SUITE_P(Blocking, MetricsConcurrency,
                         ::testing::Values(Blocking{"ThreadPerWork", 0}, Blocking{"Pool", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_executor::testing
