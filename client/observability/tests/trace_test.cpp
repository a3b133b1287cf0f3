/*
 * Checks the ring that keeps the latest trace records and the JSON form of a single record.
 * Records take their time from a fake clock, go through the ring's observer and then into the
 * ring, and are read back as copies or as a JSON snapshot. Since the clock moves only when a test
 * moves it, whole documents can be compared as exact text.
 */
#include "qel_observability/trace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qel_platform/testing/fake_clock.hpp"

namespace qel_observability::trace {
namespace {

using namespace std::chrono_literals;
using Json = qel_base::json::Value;

class TraceRingTest : public ::testing::Test {
 protected:
  // The threaded test calls this from four threads at once, so code here that changed the fixture
  // would be a data race.
  TraceRecord frame(std::string kind, std::uint64_t size = 10) {
    return TraceRecord::create(clock, TraceDirection::Out, std::move(kind), size);
  }
  static Json parsed(const std::string& text) { return Json::parse(text); }

  qel_platform::testing::FakeClock clock;
};

TEST_F(TraceRingTest, FullRingDropsTheOldest) {
  auto ring = TraceRing::create(50);
  for (int i = 1; i <= 51; ++i) record(*ring, frame("f" + std::to_string(i)));
  const Json doc = parsed(snapshot(*ring, clock));
  EXPECT_EQ(doc["frame_count"], 50);
  ASSERT_EQ(doc["frames"].size(), 50u);
  EXPECT_EQ(doc["frames"][0]["kind"], "f2");
  EXPECT_EQ(doc["frames"][49]["kind"], "f51");
}

TEST_F(TraceRingTest, OrderStaysOldestFirstAcrossManyTurns) {
  auto ring = TraceRing::create(3);
  // Eight is not a multiple of three, so if slots are filled in turn, the oldest kept record, 6,
  // is not in the first slot and reading in slot order would fail.
  for (int i = 1; i <= 8; ++i) record(*ring, frame(std::to_string(i)));
  std::vector<std::string> kinds;
  for (const auto& r : copy_records(*ring)) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"6", "7", "8"}));
  EXPECT_EQ(ring->size(), 3u);
}

TEST_F(TraceRingTest, EmptyRingDocument) {
  // The milliseconds are cut, not rounded: .123456789 prints as .123.
  clock.set(std::chrono::system_clock::time_point{1718971200s + 123456789ns});
  auto ring = TraceRing::create(50);
  EXPECT_EQ(snapshot(*ring, clock),
            "{\n"
            "  \"captured_at\": \"2024-06-21T12:00:00.123Z\",\n"
            "  \"frame_count\": 0,\n"
            "  \"frames\": []\n"
            "}");
}

TEST_F(TraceRingTest, ZeroCapacityKeepsNothingButStillObserves) {
  int seen = 0;
  // With no slots, an index taken modulo the capacity would divide by zero.
  auto ring = TraceRing::create(0, [&](const TraceRecord&) { ++seen; });
  record(*ring, frame("a"));
  record(*ring, frame("b"));
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(copy_records(*ring).empty());
}

TEST_F(TraceRingTest, ObserverSeesEachRecordBeforeItIsStoredAndOutsideTheLock) {
  // Declared before the observer, which captures it by reference and reads it only once records
  // arrive, after the assignment. Capturing a reference also avoids a ring that owns itself
  // through its own callback.
  std::shared_ptr<TraceRing> ring;
  std::vector<std::size_t> sizes_seen;
  ring = TraceRing::create(5, [&](const TraceRecord& r) {
    EXPECT_EQ(r.kind, "hello");
    sizes_seen.push_back(copy_records(*ring).size());  // would deadlock under the lock
  });
  record(*ring, frame("hello"));
  record(*ring, frame("hello"));
  // The first call finds the ring empty and the second finds only the first record, so storing
  // comes after observing.
  EXPECT_EQ(sizes_seen, (std::vector<std::size_t>{0, 1}));
}

TEST_F(TraceRingTest, SnapshotsWithoutRecordingListTheSameFrames) {
  auto ring = TraceRing::create(4);
  record(*ring, frame("a"));
  record(*ring, frame("b"));
  const Json first = parsed(snapshot(*ring, clock));
  // Moves only the capture time; the frames keep the time at which they were made.
  clock.advance(5s);
  const Json second = parsed(snapshot(*ring, clock));
  EXPECT_EQ(first["frames"], second["frames"]);
  EXPECT_NE(first["captured_at"], second["captured_at"]);
}

TEST_F(TraceRingTest, RecordsFromManyThreadsAreAllCounted) {
  std::atomic<int> observed{0};
  // The capacity exceeds the 400 records, so none is dropped and the size equals the total. The
  // counter is atomic because observers run outside the lock and may overlap.
  auto observed_ring = TraceRing::create(1000, [&](const TraceRecord&) { ++observed; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) record(*observed_ring, frame("x"));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(observed.load(), 400);
  EXPECT_EQ(observed_ring->size(), 400u);
}

TEST(TraceRecordJson, MinimalRecordHasOnlyTheFourMembers) {
  // Rounding would carry this time into 12:00:01.000; cutting leaves .999.
  qel_platform::testing::FakeClock clock(std::chrono::system_clock::time_point{1718971200s + 999999999ns});
  const TraceRecord r = TraceRecord::create(clock, TraceDirection::In, "tool_call", 321);
  EXPECT_EQ(qel_base::json::write_compact(r.to_json()),
            R"({"direction":"in","kind":"tool_call","payload_size":321,"ts":"2024-06-21T12:00:00.999Z"})");
}

TEST(TraceRecordJson, FullRecordListsMembersAlphabetically) {
  qel_platform::testing::FakeClock clock;
  TraceRecord r = TraceRecord::create(clock, TraceDirection::Out, "hello", 77);
  r.msg_id = "m";
  r.session_id = "s";
  r.trace_id = "t";
  r.payload_summary = "→ hello (77 bytes)";
  // The second literal needs its own delimiter because the summary's closing bracket and quote
  // would end a plain raw string early.
  EXPECT_EQ(qel_base::json::write_compact(r.to_json()),
            R"({"direction":"out","kind":"hello","msg_id":"m","payload_size":77,)"
            R"j("payload_summary":"→ hello (77 bytes)","session_id":"s","trace_id":"t","ts":"2024-01-01T00:00:00.000Z"})j");
}

TEST(TraceRecordJson, TimesBeforeTheEpochTruncateTowardsThePast) {
  // One nanosecond before 1970 must round down to -1 ms; truncating towards zero would give
  // 1970-01-01T00:00:00.000Z.
  qel_platform::testing::FakeClock clock(std::chrono::system_clock::time_point{-1ns});
  const TraceRecord r = TraceRecord::create(clock, TraceDirection::In, "x", 0);
  EXPECT_EQ(r.to_json()["ts"], "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace qel_observability::trace
