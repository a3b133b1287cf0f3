#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_exec_proto/backoff.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_exec_proto {
namespace {

using namespace std::chrono_literals;

TEST(BackoffBase, DoublesFromOneSecondUpToThirty) {
  const Backoff desktop;
  const std::vector<std::pair<std::uint32_t, std::chrono::nanoseconds>> cases = {
      {0, 1s}, {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 30s}, {6, 30s}, {100000, 30s},
      {std::numeric_limits<std::uint32_t>::max(), 30s}};
  for (const auto& [attempts, expected] : cases) EXPECT_EQ(backoff_base(desktop, attempts), expected) << attempts;
}

TEST(BackoffBase, AnUndefinedProductGivesTheCap) {
  const Backoff policy{.factor = std::numeric_limits<double>::infinity(), .initial_delay = 0s, .max_delay = 30s};
  EXPECT_EQ(backoff_base(policy, 3), 30s);
}

TEST(UnitInterval, UsesTheTopFiftyTwoBits) {
  EXPECT_EQ(unit_interval(0), 0.0);
  EXPECT_EQ(unit_interval(1ULL << 63), 0.5);
  EXPECT_EQ(unit_interval(0xFFF), 0.0) << "the low twelve bits are not used";
  EXPECT_EQ(unit_interval(~0ULL), 1.0 - 0x1p-52);
}

struct DelayCase {
  std::uint32_t attempts;
  double unit;
  std::chrono::nanoseconds expected;
};

TEST(BackoffDelay, JitterSpansHalfToOneAndAHalfOfTheBaseCappedAtThirty) {
  const Backoff desktop;
  const std::vector<DelayCase> cases = {
      {0, 0.0, 500ms}, {0, 0.5, 1s}, {0, 0.75, 1500ms - 250ms}, {1, 0.0, 1s}, {3, 0.25, 6s},
      {4, 0.75, 20s},
      {5, 0.0, 15s},   {5, 0.75, 30s}};  // 30 s × 1.25 is capped
  for (const auto& c : cases) EXPECT_EQ(backoff_delay(desktop, c.attempts, c.unit), c.expected) << c.attempts << " " << c.unit;
}

TEST(SeededJitter, IsSeededFromTheRandomSource) {
  qel_platform::testing::FakeRandom a(1), b(1), c(2);
  auto ja = seeded_jitter(a), jb = seeded_jitter(b), jc = seeded_jitter(c);
  const auto first = ja->next_u64();
  EXPECT_EQ(first, jb->next_u64());
  EXPECT_NE(first, jc->next_u64());
  EXPECT_NE(first, ja->next_u64());
}

}  // namespace
}  // namespace qel_exec_proto
