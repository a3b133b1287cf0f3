/*
 * Checks the system's random source, the seeded fake that other tests can use in its place, and
 * what happens when a source fails. The fake must give the same bytes for the same seed however
 * the calls are split, with queued bytes handed out first. A failing source ends the program with
 * a message, and random_uuid adds to that message what the bytes were for.
 */
#include "qel_platform/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string_view>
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
  // In 1 MiB each byte value is expected about 4096 times, so a count of zero points to bytes that
  // were not filled.
  for (int count : seen) EXPECT_GT(count, 0);
}

TEST(SystemRandomTest, EmptyBufferIsFine) {
  qel_platform::system_random()->fill({});
}

TEST(FakeRandomTest, SameSeedSameBytesAcrossCallSizes) {
  FakeRandom a(7), b(7), c(8);
  std::vector<std::uint8_t> whole(20), parts(20), other(20);
  a.fill(whole);
  // Taken as 3 and then 17 bytes, which must continue one stream and not start a new one on each
  // call.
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
  // The queued bytes use up nothing of the seeded stream, so the fourth byte equals the first one
  // of an unqueued fake.
  EXPECT_EQ(got[3], expected_tail[0]);
  EXPECT_EQ(got[5], expected_tail[2]);
}

}  // namespace

namespace {

// A source that always fails the way getrandom can.
class BrokenRandom final : public qel_platform::Random {
 public:
  std::expected<void, std::error_code> try_fill(std::span<std::uint8_t>) override {
    // ENOSYS is 38 on Linux, the number the expected messages end with.
    return std::unexpected(std::error_code(ENOSYS, std::system_category()));
  }
};

TEST(RandomDeathTest, AFailingSourceStopsTheProgramNamingWhatTheBytesWereFor) {
  BrokenRandom broken;
  EXPECT_DEATH(qel_platform::random_uuid(broken), "^could not retrieve random bytes for uuid: .+ \\(os error 38\\)\n$");
  std::array<std::uint8_t, 4> bytes{};
  EXPECT_DEATH(broken.fill(bytes), "^could not retrieve random bytes: .+ \\(os error 38\\)\n$");
}

TEST(RandomUuid, IsVersionFourFromTheSourcesBytes) {
  FakeRandom random(1);
  const auto text = qel_platform::random_uuid(random).to_string();
  ASSERT_EQ(text.size(), 36u);
  // Position 14 holds the version digit. Position 19 holds the variant, whose top bits are fixed
  // at 10, leaving 8, 9, a or b.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
}

}  // namespace
