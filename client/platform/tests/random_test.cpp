#include "qel_platform/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "qel_platform/testing/fake_random.hpp"

namespace {

using qel_platform::testing::FakeRandom;

TEST(SystemRandomTest, FillsLargeBuffersAndDiffersBetweenCalls) {
  auto random = qel_platform::system_random();
  // Larger than one getrandom call is promised to return without a short read.
  std::vector<std::uint8_t> a(1 << 20), b(1 << 20);
  random->fill(a);
  random->fill(b);
  EXPECT_NE(a, b);
  std::array<int, 256> seen{};
  for (auto x : a) ++seen[x];
  for (int count : seen) EXPECT_GT(count, 0);
}

TEST(SystemRandomTest, EmptyBufferIsFine) {
  qel_platform::system_random()->fill({});
}

TEST(FakeRandomTest, SameSeedSameBytesAcrossCallSizes) {
  FakeRandom a(7), b(7), c(8);
  std::vector<std::uint8_t> whole(20), parts(20), other(20);
  a.fill(whole);
  b.fill(std::span(parts).subspan(0, 3));
  b.fill(std::span(parts).subspan(3));
  c.fill(other);
  EXPECT_EQ(whole, parts);
  EXPECT_NE(whole, other);
}

TEST(FakeRandomTest, QueuedBytesComeFirst) {
  FakeRandom r(1);
  FakeRandom plain(1);
  r.queue(std::vector<std::uint8_t>{1, 2, 3});
  std::array<std::uint8_t, 6> got{}, expected_tail{};
  r.fill(got);
  plain.fill(std::span(expected_tail).subspan(0, 3));
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(got[2], 3);
  EXPECT_EQ(got[3], expected_tail[0]);
  EXPECT_EQ(got[5], expected_tail[2]);
}

}  // namespace
