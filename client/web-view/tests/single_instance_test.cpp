/*
 * Tests that a key has one holder at a time. claim gives either the instance, which takes later
 * launches through the callback given to serve, or HandedOver once the holder has been passed the
 * arguments.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "qel_web_view/single_instance.hpp"

namespace qel_web_view {
namespace {

// A random number keeps a run from meeting a key that another run on the same machine still holds.
std::string unique_key() { return "test-key-" + std::to_string(std::random_device{}()); }

TEST(SingleInstanceTest, LaterLaunchHandsItsArgumentsToTheFirst) {
  const auto key = unique_key();
  auto first = SingleInstance::claim(key, {});
  ASSERT_TRUE(first) << first.error();
  auto& primary = std::get<std::unique_ptr<SingleInstance>>(*first);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SecondLaunch> launches;
  primary->serve([&](SecondLaunch launch) {
    std::lock_guard lock(mutex);
    launches.push_back(std::move(launch));
    arrived.notify_all();
  });

  auto second = SingleInstance::claim(key, {{"--flag", "пусть"}, "/work/dir"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  // The callback may run on another thread, so launches is read under the mutex. The predicate
  // covers a launch that arrived before the wait began.
  std::unique_lock lock(mutex);
  arrived.wait(lock, [&] { return !launches.empty(); });
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"--flag", "пусть"}));
  EXPECT_EQ(launches[0].cwd, "/work/dir");
}

TEST(SingleInstanceTest, OtherKeysAndAReleasedKeyAreFree) {
  const auto key = unique_key();
  {
    auto first = SingleInstance::claim(key, {});
    ASSERT_TRUE(first);
    auto other = SingleInstance::claim(key + "-other", {});
    ASSERT_TRUE(other);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*other));
  }
  // Leaving the block destroyed the first holder, and that alone must free the key.
  auto again = SingleInstance::claim(key, {});
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*again));
}

}  // namespace
}  // namespace qel_web_view
