#include "qel_platform/clock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qel_platform/testing/fake_clock.hpp"

namespace {

using namespace std::chrono;
using qel_platform::testing::FakeClock;

TEST(SystemClockTest, WallClockIsAfter2020AndSteadyIsMonotonic) {
  auto clock = qel_platform::system_clock();
  EXPECT_GT(qel_platform::unix_seconds(*clock), 1577836800);
  auto a = clock->steady_now();
  auto b = clock->steady_now();
  EXPECT_LE(a, b);
  EXPECT_EQ(clock, qel_platform::system_clock());
}

TEST(SystemClockTest, KeepsSubMicrosecondDigits) {
  // With 100 ns resolution some of a handful of readings must carry digits
  // below the microsecond.
  auto clock = qel_platform::system_clock();
  bool fine = false;
  for (int i = 0; i < 1000 && !fine; ++i) {
    fine = duration_cast<nanoseconds>(clock->now().time_since_epoch()).count() % 1000 != 0;
  }
  EXPECT_TRUE(fine);
}

TEST(UnixSecondsTest, DropsFractionAndClampsBeforeEpoch) {
  struct Case {
    system_clock::time_point t;
    std::int64_t expected;
  };
  const Case cases[] = {
      {system_clock::time_point{seconds{1700000000} + milliseconds{999}}, 1700000000},
      {system_clock::time_point{}, 0},
      {system_clock::time_point{milliseconds{-500}}, 0},
      {system_clock::time_point{seconds{-86400}}, 0},
  };
  for (const auto& c : cases) {
    FakeClock clock(c.t);
    EXPECT_EQ(qel_platform::unix_seconds(clock), c.expected);
  }
}

TEST(FakeClockTest, SetAndAdvance) {
  FakeClock clock;
  EXPECT_EQ(qel_platform::unix_seconds(clock), 1704067200);
  auto steady0 = clock.steady_now();

  clock.advance(seconds{90});
  EXPECT_EQ(qel_platform::unix_seconds(clock), 1704067290);
  EXPECT_EQ(clock.steady_now() - steady0, seconds{90});

  // Setting the wall clock back leaves the steady clock alone.
  clock.set_unix_seconds(1000);
  EXPECT_EQ(qel_platform::unix_seconds(clock), 1000);
  EXPECT_EQ(clock.steady_now() - steady0, seconds{90});

  clock.advance_steady(milliseconds{5});
  EXPECT_EQ(qel_platform::unix_seconds(clock), 1000);
  EXPECT_EQ(clock.steady_now() - steady0, seconds{90} + milliseconds{5});
}

TEST(FakeClockTest, AdvanceFromManyThreadsLosesNothing) {
  FakeClock clock(system_clock::time_point{});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        clock.advance(milliseconds{1});
        (void)clock.now();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(clock.now().time_since_epoch(), seconds{4});
}

}  // namespace
