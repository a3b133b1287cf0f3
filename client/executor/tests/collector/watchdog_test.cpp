#include "qel_executor/collector/watchdog.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_executor::collector::watchdog {
namespace {

TEST(WatchdogTest, RoundVerdicts) {
  struct Case {
    std::optional<std::uint64_t> first;
    std::uint64_t second;
    std::uint64_t mark;
    Verdict verdict;
  };
  const Case cases[] = {
      {1000, 1060, 1000, Verdict::Watch},
      {2740, 2800, 1000, Verdict::Watch},   // a stall of exactly the limit
      {2741, 2801, 1000, Verdict::Exit},    // one second past it
      {1000, 4600, 0, Verdict::Skip},       // the machine slept an hour
      {1000, 1120, 0, Verdict::Watch},      // a gap of exactly 120 s still counts
      {std::nullopt, 2000, 0, Verdict::Skip},
      {std::nullopt, 60, 0, Verdict::Watch},
      {1060, 1000, 5000, Verdict::Watch},   // readings that go back count as no time
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_round(c.first, c.second, c.mark).verdict, c.verdict)
        << c.first.value_or(0) << " → " << c.second << ", mark " << c.mark;
  }
}

// A loop whose mark stops moving: the watchdog leaves after more than 1800 s
// and asks for exit code 3 once the flush was tried, even a late one.
TEST(WatchdogTest, StalledLoopEndsWithCodeThree) {
  std::uint64_t now = 100;
  std::uint64_t mark = 100;
  int steps = 0;
  std::vector<int> codes;
  bool flushed = false;
  const WatchEnvironment environment{
      .sleep =
          [&] {
            now += 60;
            if (++steps < 5) mark = now;  // the loop steps a few times, then hangs
          },
      .reading = [&]() -> std::optional<std::uint64_t> { return now; },
      .mark = [&] { return mark; },
      .flush =
          [&] {
            flushed = true;
            return false;
          },
      .terminate = [&](int code) { codes.push_back(code); },
  };
  watch(environment);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(codes, std::vector<int>{kStallExitCode});
  EXPECT_GT(now - mark, kStallLimitSeconds);
  EXPECT_LE(now - mark, kStallLimitSeconds + 60);
}

}  // namespace
}  // namespace qel_executor::collector::watchdog
