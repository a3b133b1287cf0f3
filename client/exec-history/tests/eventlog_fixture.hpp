// A runner of the event-log history on a temporary store, a scripted
// adapter, UTC as the local zone and a timer that moves only when the
// coroutine under test waits.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "qel_exec_history/eventlog_history/runner.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::eventlog_history::testing {

namespace asio = boost::asio;

// The offset is zero for every instant, so the local texts in the answers and the Unix seconds in
// the assertions name the same hours.
inline qel_exec_core::ZoneOffsetAt utc() {
  return [](std::int64_t) { return std::chrono::seconds(0); };
}

// 2024-03-01T00:00:00Z and its local text in UTC.
inline constexpr std::int64_t kDay0 = 1709251200;
// Throws when the time can't be formatted, so a bad constant fails the test where the text is
// built.
inline std::string local(std::int64_t t) { return qel_exec_core::format_local_time(t, utc()).value(); }

struct Call {
  std::string label;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Its coroutines finish without suspending, so the timer waits a test sees come from the code
// under test. Left untouched, it reports an empty list of infobases, complete answers without
// buckets and a successful probe.
class ScriptedAdapter final : public TimelineAdapter {
 public:
  using Answer = std::function<TimelineResult<Json>(const Call&)>;

  TimelineResult<std::vector<EventlogInfobase>> bases;
  Answer answer = [](const Call&) { return TimelineResult<Json>(Json{{"search_complete", true}}); };
  TimelineResult<void> health;
  std::vector<Call> calls;
  std::vector<std::string> probes;

  asio::awaitable<TimelineResult<std::vector<EventlogInfobase>>> list_bases() override { co_return bases; }
  asio::awaitable<TimelineResult<Json>> call(const EventlogInfobase& b, std::int64_t from, std::int64_t to) override {
    // Recorded before it is answered, so `answer` gets the stored entry itself. That reference
    // holds only for this call, since a later push_back can move the vector's storage.
    calls.push_back({b.label, from, to});
    co_return answer(calls.back());
  }
  asio::awaitable<TimelineResult<void>> probe(const EventlogInfobase& b) override {
    probes.push_back(b.label);
    co_return health;
  }
};

inline EventlogInfobase base(const std::string& label) { return {"id-" + label, label, label, "/logs/" + label}; }

// A complete answer with one bucket per given hour (errors = value).
inline Json complete(const std::vector<std::pair<std::int64_t, std::int64_t>>& hours) {
  // Created as an array, so an empty `hours` still gives a list of buckets, just one with nothing
  // in it.
  Json buckets = Json::array();
  for (const auto& [hour, errors] : hours) buckets.push_back({{"start", local(hour)}, {"errors", errors}});
  return {{"buckets", buckets}, {"search_complete", true}};
}

// Opens a runner before each test and drives its coroutines on the test's own thread. runner_ is
// declared after the adapter, the timer, the log capture and the io context, so it is destroyed
// before them.
class EventlogTest : public qel_exec_history::testing::StoreTest {
 protected:
  void SetUp() override { runner_.emplace(make_runner(clock_)); }

  // Kept apart from SetUp so that a test can reopen the same store with another clock while it
  // keeps the adapter and the timer.
  EventlogRunner make_runner(std::shared_ptr<const qel_platform::Clock> clock) {
    auto runner = EventlogRunner::open(store_path(), {}, adapter_, EventlogHistoryConfig{},
                                       {.clock = std::move(clock), .timer = timer_, .zone = utc()});
    // The ASSERT macros need a function that returns void, so a failed open throws instead.
    if (!runner) throw std::runtime_error(qel_metrics_store::to_string(runner.error()));
    return std::move(*runner);
  }

  EventlogRunner& runner() { return *runner_; }

  // Runs the task to its end; every wait it makes moves the timer to its
  // deadline, and `on_wait` sees each such move.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T value) {
      // Rethrown inside the poll() of drive(), which lets an exception of the task travel up to
      // the test body.
      if (e) std::rethrow_exception(e);
      out = std::move(value);
    });
    drive([&] { return out.has_value(); });
    return std::move(*out);
  }
  void run(asio::awaitable<void> task) {
    bool done = false;
    // The completion handler of a void task gets no value, so a flag tells drive() that the task
    // ended.
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      done = true;
    });
    drive([&] { return done; });
  }

  std::optional<std::string> meta(const std::string& key) { return runner().store.meta_get(key).value(); }
  std::optional<std::int64_t> meta_i64(const std::string& key) { return read_meta_i64(runner().store, key).value(); }
  void set_meta(const std::string& key, const std::string& value) { ASSERT_TRUE(runner().store.meta_set(key, value)); }

  // The hourly values of a series, by hour.
  std::map<std::int64_t, double> hourly(const std::string& key);

  std::shared_ptr<ScriptedAdapter> adapter_ = std::make_shared<ScriptedAdapter>();
  std::shared_ptr<qel_exec_proto::ManualTimer> timer_ = std::make_shared<qel_exec_proto::ManualTimer>();
  std::vector<std::chrono::nanoseconds> waits_;
  // Gets the number of waits made since waits_ was last cleared, counting from 1.
  std::function<void(std::size_t)> on_wait_;
  qel_observability::testing::ScopedCapture log_;
  asio::io_context io_;
  std::optional<EventlogRunner> runner_;

 private:
  template <class Done>
  void drive(Done done) {
    while (!done()) {
      // poll() runs whatever is ready and doesn't block. It stops the context once no work is
      // left, and without restart() the next poll would run nothing.
      io_.poll();
      io_.restart();
      if (done()) break;
      // When no timer is waiting, nothing here could wake the task, so the loop fails instead of
      // turning forever.
      ASSERT_GT(timer_->waiting(), 0u) << "the task neither ended nor waits";
      // Jumps exactly to the nearest deadline, so waits_ holds the real lengths of the pauses.
      const auto step = timer_->next_deadline() - timer_->now();
      waits_.push_back(step);
      timer_->advance(step);
      if (on_wait_) on_wait_(waits_.size());
    }
  }
};

inline std::map<std::int64_t, double> EventlogTest::hourly(const std::string& key) {
  std::map<std::int64_t, double> out;
  auto id = runner().store.find_series_id("eventlog", key).value();
  // A series that was never created reads as an empty map, so a test can compare without a
  // separate check.
  if (!id) return out;
  auto read = qel_metrics_store::series_read::read_series(runner().store, *id, 0, kDay0 * 2, 3600).value();
  for (const auto& p : std::get<std::vector<qel_metrics_store::LayerPoint>>(read->points)) out[p.ts] = p.avg_value;
  return out;
}

inline std::vector<qel_observability::testing::CapturedEvent> messages(
    qel_observability::testing::ScopedCapture& log, std::string_view message) {
  std::vector<qel_observability::testing::CapturedEvent> out;
  for (auto& e : log->with_target("qel::eventlog_history")) {
    // The text must match in full; a message with a longer ending isn't counted.
    if (e.message == message) out.push_back(e);
  }
  return out;
}

}  // namespace qel_exec_history::eventlog_history::testing
