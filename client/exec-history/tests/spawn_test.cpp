#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <future>

#include "oslog_fixture.hpp"
#include "qel_exec_history/bsp_history/spawn.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_exec_proto/testing/blocking_pool.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_exec_history {
namespace {

using qel_observability::Level;

class Spawn : public testing::StoreTest {
 protected:
  TaskServices services() { return {io_.get_executor(), io_.get_executor(), timer_, clock_, random_}; }
  void advance(std::chrono::seconds d) {
    timer_->advance(d);
    io_.poll();
  }
  // A key-operation history over a profile without infobases.
  std::optional<TaskHandle> spawn_key_operations() {
    bsp_history::BspHistoryConfig config;
    config.root = dir_.path() / "root";
    auto source = []() -> boost::asio::awaitable<std::expected<std::vector<InfobaseEntry>, std::string>> {
      co_return std::vector<InfobaseEntry>{};
    };
    return bsp_history::spawn(store_path(), {}, source, config, "1.0", services());
  }
  std::size_t count(std::string_view target, std::string_view message) {
    std::size_t n = 0;
    for (const auto& e : log_->with_target(target)) n += e.message == message ? 1 : 0;
    return n;
  }

  std::shared_ptr<qel_exec_proto::ManualTimer> timer_ = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<qel_platform::testing::FakeRandom> random_ = std::make_shared<qel_platform::testing::FakeRandom>();
  qel_observability::testing::ScopedCapture log_;
  // Last, so that the tasks it still holds go before what they use.
  boost::asio::io_context io_;
};

TEST_F(Spawn, KeyOperationRoundsAfterTheFirstWaitThenEachInterval) {
  EXPECT_FALSE(bsp_history::spawn(store_path(), {}, {}, {.enabled = false}, "1.0", services()));
  EXPECT_TRUE(log_->contains(Level::Info, "qel::bsp_history", "bsp history disabled by config; not spawning"));
  const auto handle = spawn_key_operations();
  ASSERT_TRUE(handle);
  io_.poll();
  advance(std::chrono::seconds(899));
  EXPECT_EQ(count("qel::bsp_history", "bsp history round finished"), 0u);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(count("qel::bsp_history", "bsp history round finished"), 1u);
  advance(std::chrono::seconds(3600));
  EXPECT_EQ(count("qel::bsp_history", "bsp history round finished"), 2u);
  handle->cancel();
  io_.poll();
  advance(std::chrono::seconds(3600));
  EXPECT_EQ(count("qel::bsp_history", "bsp history round finished"), 2u);
}

TEST_F(Spawn, OsLogNeedsASourceAndRunsEveryFiveMinutes) {
  EXPECT_FALSE(oslog::cron::spawn(store_path(), {}, "1.0", {}, services()));
  EXPECT_TRUE(log_->contains(Level::Info, "qel::oslog", "oslog cron: no system log source on this platform; not spawning"));
  testing::EventFolder folder(dir_.path() / "events");
  std::vector<std::unique_ptr<oslog::OsLogSource>> sources;
  sources.push_back(std::make_unique<oslog::WindowsSource>("System", oslog::kMaxEvents, folder.reader()));
  const auto handle = oslog::cron::spawn(store_path(), {.is_service = true}, "1.0", std::move(sources), services());
  ASSERT_TRUE(handle);
  io_.poll();
  advance(std::chrono::seconds(20));
  EXPECT_EQ(count("qel::oslog", "oslog round finished"), 1u);
  advance(std::chrono::seconds(300));
  EXPECT_EQ(count("qel::oslog", "oslog round finished"), 2u);
  handle->cancel();
  io_.poll();
}

// A stop that comes while a round reads on the pool ends the task at its
// next wait, and throws nothing on the pool's thread, where nothing catches.
TEST_F(Spawn, OsLogStoppedDuringItsRoundEndsWithoutThrowingOnThePool) {
  testing::EventFolder folder(dir_.path() / "events");
  std::promise<void> reading;
  std::promise<void> stopped;
  auto reader = [&, read = folder.reader(), go_on = stopped.get_future().share()](
                    std::string_view channel, std::string_view query, const qel_win_eventlog::windows::ReadLimits& limits,
                    std::optional<std::string_view> after) {
    reading.set_value();
    go_on.wait();
    return read(channel, query, limits, after);
  };
  std::vector<std::unique_ptr<oslog::OsLogSource>> sources;
  sources.push_back(std::make_unique<oslog::WindowsSource>("System", oslog::kMaxEvents, reader));
  qel_exec_proto::testing::BlockingPool pool;
  auto on_pool = services();
  on_pool.blocking = pool.executor();
  const auto handle = oslog::cron::spawn(store_path(), {.is_service = true}, "1.0", std::move(sources), on_pool);
  ASSERT_TRUE(handle);
  io_.poll();
  advance(std::chrono::seconds(20));
  reading.get_future().wait();
  handle->cancel();
  io_.poll();           // the stop passes through the task's runtime
  pool.drain_queued();  // and has reached the pool, on its other thread
  stopped.set_value();
  pool.join();
  EXPECT_FALSE(pool.thrown());
  io_.poll();
  EXPECT_EQ(count("qel::oslog", "oslog round finished"), 1u);
  EXPECT_EQ(timer_->waiting(), 0u);  // ended, not asleep until the next round
}

}  // namespace
}  // namespace qel_exec_history

namespace qel_exec_history {
namespace {

// A program that lets its jobs run on drops their handles: the task goes on
// with its rounds, and its waits never reach a freed cancellation signal.
TEST_F(Spawn, DroppedHandleLeavesTheTaskRunning) {
  {
    const auto handle = spawn_key_operations();
    ASSERT_TRUE(handle);
  }
  io_.poll();
  advance(std::chrono::seconds(900));
  advance(std::chrono::seconds(3600));
  EXPECT_EQ(count("qel::bsp_history", "bsp history round finished"), 2u);
}

}  // namespace
}  // namespace qel_exec_history
