// A metrics store, a fake technological-log server side and a timer that
// jumps to every deadline, for the operations history's tests.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <functional>

#include "history_fixture.hpp"
#include "qel_exec_history/ops_history/round.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::testing {

namespace ops = ops_history;

// Time that moves to each deadline at once, so waits end without waiting.
class JumpTimer final : public qel_exec_proto::Timer {
 public:
  explicit JumpTimer(std::shared_ptr<qel_platform::testing::FakeClock> clock) : clock_(std::move(clock)) {}
  TimePoint now() const override { return clock_->steady_now(); }
  boost::asio::awaitable<void> wait_until(TimePoint deadline) override {
    // A deadline already reached leaves the clock alone, since a negative step would turn time
    // back. With the clock at 5 s, a wait until 8 s advances it by 3 s.
    if (deadline > now()) clock_->advance(deadline - now());
    co_return;
  }

 private:
  // Shared with whoever else holds this clock: in OpsTest the runner gets the same one, so a wait
  // also moves the time the store sees.
  std::shared_ptr<qel_platform::testing::FakeClock> clock_;
};

// Runs a coroutine to its end on an event loop of its own, and rethrows what it threw from get().
template <class T>
T run_sync(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return result.get();
}

inline ops::Json operation(const std::string& key, const std::string& rule, std::vector<ops::Json> calls) {
  return {{"key", key}, {"kind", "other"}, {"rule", rule}, {"calls", std::move(calls)}};
}
inline ops::Json call(std::uint64_t duration_us, const ops::Json& user = nullptr,
                      const std::string& end = "2024-01-01T00:10:00.000000") {
  return {{"end", end}, {"duration_us", duration_us}, {"user", user}, {"sql_us", 1}, {"lock_us", 2}, {"code_us", 3}};
}
// The extra pair of braces makes "infobases" an array with one object in it; without it the value
// would be the object itself.
inline ops::Json answer(const std::string& base, std::vector<ops::Json> operations, const std::string& rules = "r1") {
  return {{"rules_version", rules}, {"infobases", {{{"infobase", base}, {"operations", std::move(operations)}}}}};
}

// Stands in for the server: tests replace the callbacks to script answers and read the recorded
// calls afterwards. Left alone, it offers one infobase, a job that completes and hours without
// operations.
class FakeSource final : public ops::OpsSource {
 public:
  std::expected<std::vector<InfobaseEntry>, ops::SourceError> bases = std::vector<InfobaseEntry>{{"erp", "erp"}};
  std::function<ops::JobResult(const ops::JobRequest&)> job = [](const ops::JobRequest&) {
    return ops::JobResult{ops::IndexJobOutcome{.complete = true}, {}};
  };
  // The answer of an hour; an empty answer by default.
  std::function<std::expected<ops::Json, ops::SourceError>(std::int64_t)> hour = [](std::int64_t) {
    return std::expected<ops::Json, ops::SourceError>(answer("erp", {}));
  };
  std::vector<ops::JobRequest> jobs;
  std::vector<std::int64_t> hours_asked;
  int releases = 0;

  boost::asio::awaitable<std::expected<std::vector<InfobaseEntry>, ops::SourceError>> environment() override {
    co_return bases;
  }
  boost::asio::awaitable<ops::JobResult> run_job(ops::JobRequest request) override {
    // Recorded before the callback runs, so a callback can tell from jobs.size() which call it
    // answers: 1 during the first.
    jobs.push_back(request);
    co_return job(request);
  }
  boost::asio::awaitable<std::expected<ops::Json, ops::SourceError>> aggregate(std::int64_t from, std::int64_t,
                                                                            std::vector<std::string>) override {
    // Only the start of the hour is kept; the end and the infobase names are ignored.
    hours_asked.push_back(from);
    co_return hour(from);
  }
  boost::asio::awaitable<std::optional<ops::nanoseconds>> release() override {
    ++releases;
    co_return std::nullopt;
  }
};

class OpsTest : public StoreTest {
 protected:
  OpsTest() {
    config_.call_pause = {};
    config_.write_retry_pause = {};
    config_.write_retry_attempts = 2;
  }

  // Opens the runner on first use, so a test must change config_ or replace source_ before its
  // first call here, also through meta() or set_meta(). The zero zone offset makes local time
  // equal UTC, whatever the machine's own zone.
  ops::OpsRunner& runner() {
    if (!runner_) {
      runner_ = ops::OpsRunner::open(store_path(), {}, source_, config_, "1.0.0", clock_, timer_);
      runner_->zone = [](std::int64_t) { return std::chrono::seconds(0); };
    }
    return *runner_;
  }
  // A missing key gives an empty optional, while a failed read throws from value().
  std::optional<std::string> meta(std::string_view key) { return runner().store.meta_get(key).value(); }
  // A failed ASSERT returns from this helper only; the test is marked failed but runs on.
  void set_meta(std::string_view key, std::string_view value) { ASSERT_TRUE(runner().store.meta_set(key, value)); }

  qel_observability::testing::ScopedCapture logs_;
  ops::OpsHistoryConfig config_;
  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  std::shared_ptr<JumpTimer> timer_ = std::make_shared<JumpTimer>(clock_);
  std::optional<ops::OpsRunner> runner_;
};

}  // namespace qel_exec_history::testing
