/*
 * Checks the collector's Windows performance counters against a fake counter api, so they run
 * without Windows. An OsCounters opens its query when constructed; each collect then adds points
 * or records failures by key, and may open the query again after a failure or a change of volumes.
 * The tests steer this through the state they share with the fake and read the outcome from the
 * points, the log and the list of added counters. The last test samples a process from a made-up
 * proc folder.
 */
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_executor/collector/oscounters/windows.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_perf_counters.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_executor::collector::oscounters::windows;
using qel_executor::collector::Points;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using qel_platform::testing::FakePerfCounters;

constexpr std::string_view kTarget = "qel::collector";
const std::string kQueue = "\\System\\Processor Queue Length";

// For example C and Disk Read Bytes/sec give \LogicalDisk(C:)\Disk Read Bytes/sec.
std::string disk_path(std::string_view volume, std::string_view counter) {
  return fmt::format("\\LogicalDisk({}:)\\{}", volume, counter);
}

TEST(OsCounterTexts, PdhAndValueErrors) {
  // The extra parentheses are needed: the preprocessor does not see braces as grouping and would
  // split the macro's arguments at the comma.
  EXPECT_EQ((PdhError{"PdhOpenQueryW", 0x800007D0}.text()), "PdhOpenQueryW failed with PDH status 0x800007D0");
  EXPECT_EQ((PdhError{"PdhAddEnglishCounterW", 0xBB8}.text()), "PdhAddEnglishCounterW failed with PDH status 0x00000BB8");
  using K = CounterValueError::Kind;
  // The fields after the kind are the counter's index, the PDH status and the CStatus. Each kind
  // prints just those that concern it.
  EXPECT_EQ(to_string({K::Missing, 7, 0, 0}), "counter 7 is not in this query");
  EXPECT_EQ(to_string({K::Format, 0, 0xC0000BC6, 2}),
            "PdhGetFormattedCounterValue failed with PDH status 0xC0000BC6, CStatus 0x00000002");
  EXPECT_EQ(to_string({K::NotReady, 0, 0, 0xC0000BBA}), "counter value is not ready: CStatus 0xC0000BBA");
}

TEST(OsCounters, OpensTheQueueCounterAndFiveCountersPerVolumeAndScalesTheValues) {
  auto fake = std::make_shared<FakePerfCounters>();
  fake->set(kQueue, 3);
  fake->set(disk_path("C", "Avg. Disk sec/Read"), 0.004);
  fake->set(disk_path("C", "Avg. Disk sec/Write"), 0.002);
  fake->set(disk_path("C", "Current Disk Queue Length"), 1);
  fake->set(disk_path("C", "Disk Read Bytes/sec"), 2097152);
  fake->set(disk_path("C", "Disk Write Bytes/sec"), 524288);
  OsCounters counters(fake, {"C"});
  EXPECT_EQ(fake->state->added,
            (std::vector<std::string>{kQueue, disk_path("C", "Avg. Disk sec/Read"), disk_path("C", "Avg. Disk sec/Write"),
                                      disk_path("C", "Current Disk Queue Length"), disk_path("C", "Disk Read Bytes/sec"),
                                      disk_path("C", "Disk Write Bytes/sec")}));
  Points points;
  counters.collect({"C"}, points);
  // Seconds become milliseconds, 0.004 to 4. The two throughput values come out in MiB despite
  // their keys: 2097152 gives 2 and 524288 gives 0.5.
  EXPECT_EQ(points, (Points{{"cpu.queue", 3}, {"disk.C.read_ms", 4}, {"disk.C.write_ms", 2}, {"disk.C.queue", 1},
                            {"disk.C.read_bytes", 2}, {"disk.C.write_bytes", 0.5}}));

  auto empty = std::make_shared<FakePerfCounters>();
  OsCounters queue_only(empty, {});
  EXPECT_EQ(empty->state->added, std::vector<std::string>{kQueue});
}

TEST(OsCounters, AFailingOpenIsRetriedWithAGrowingPauseAndOneSuccessResetsIt) {
  auto fake = std::make_shared<FakePerfCounters>();
  fake->state->open_error = qel_platform::perf::PerfError{"PdhOpenQueryW", 0x800007D0};
  ScopedCapture capture;
  OsCounters counters(fake, {});
  std::vector<int> attempts;
  Points points;
  for (int step = 1; step <= 28; ++step) {
    capture->clear();
    counters.collect({}, points);
    if (capture->contains(Level::Warn, kTarget, "PDH query not opened")) attempts.push_back(step);
  }
  // The constructor makes the first attempt. After it 1, 2, 4, 8 and again 8 steps are skipped, so
  // the pause doubles up to eight: steps 3 and 4 are skipped before 5, steps 11 to 18 before 19.
  EXPECT_EQ(attempts, (std::vector<int>{2, 5, 10, 19, 28}));
  const auto warned = capture->find(Level::Warn, kTarget, "PDH query not opened");
  EXPECT_EQ(warned->field_text("error"), "PdhOpenQueryW failed with PDH status 0x800007D0");
  fake->state->open_error.reset();
  // The last failure came at step 28 and is followed by eight skipped steps, so the ninth call is
  // the first that can open the query.
  for (int step = 0; step < 9 && !counters.query_open(); ++step) counters.collect({}, points);
  EXPECT_TRUE(counters.query_open());
  EXPECT_EQ(counters.backoff().skip, 0);
  EXPECT_EQ(counters.backoff().next_skip, 1);
  // The query is open now, but the fake has no value for the queue counter, and a value that is
  // not ready adds no point.
  EXPECT_TRUE(points.empty());
}

TEST(OsCounters, AMissingVolumeInstanceFailsTheWholeOpen) {
  auto fake = std::make_shared<FakePerfCounters>();
  // One counter that cannot be added leaves no query at all, not even for the processor queue.
  fake->state->add_errors[disk_path("Z", "Avg. Disk sec/Write")] = {"PdhAddEnglishCounterW", 0x800007D1};
  ScopedCapture capture;
  OsCounters counters(fake, {"Z"});
  EXPECT_FALSE(counters.query_open());
  const auto warned = capture->find(Level::Warn, kTarget, "PDH query not opened");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->field_text("error"), "PdhAddEnglishCounterW failed with PDH status 0x800007D1");
}

TEST(OsCounters, AValueThatFailsThreeStepsInARowIsWarnedAboutOnce) {
  auto fake = std::make_shared<FakePerfCounters>();
  OsCounters counters(fake, {});
  ScopedCapture capture;
  Points points;
  const auto warnings = [&] {
    return std::ranges::count_if(capture->events(), [](const auto& e) {
      return e.level == Level::Warn && e.message == "PDH value repeatedly unavailable";
    });
  };
  for (int step = 0; step < 5; ++step) counters.collect({}, points);  // a fresh rate counter is not ready
  EXPECT_TRUE(points.empty());
  // The warning comes at the third failure in a row; the fourth and fifth stay silent.
  EXPECT_EQ(warnings(), 1);
  const auto not_taken = capture->find(Level::Debug, kTarget, "PDH value not taken");
  ASSERT_TRUE(not_taken);
  EXPECT_EQ(not_taken->field_text("key"), "cpu.queue");
  EXPECT_EQ(not_taken->field_text("error"), "counter value is not ready: CStatus 0xC0000BBA");
  fake->set(kQueue, 1);
  counters.collect({}, points);
  // One good value wipes the key's record, so the next three failures make a new row and a second
  // warning.
  EXPECT_FALSE(counters.failures().contains("cpu.queue"));
  fake->set(kQueue, std::nullopt);
  for (int step = 0; step < 3; ++step) counters.collect({}, points);
  EXPECT_EQ(warnings(), 2);
}

TEST(OsCounters, FailedCollectionsWarnAtTheThirdAndKeepTheQuery) {
  auto fake = std::make_shared<FakePerfCounters>();
  OsCounters counters(fake, {});
  fake->state->collect_error = qel_platform::perf::PerfError{"PdhCollectQueryData", 0x800007D5};
  ScopedCapture capture;
  Points points;
  for (int step = 0; step < 4; ++step) counters.collect({}, points);
  EXPECT_EQ(std::ranges::count_if(capture->events(),
                                  [](const auto& e) { return e.message == "PDH collect repeatedly failed"; }),
            1);
  EXPECT_TRUE(capture->contains(Level::Debug, kTarget, "PDH collect failed"));
  EXPECT_TRUE(counters.query_open());
  // Still the one counter from the constructor: a failing collection does not make the object open
  // its query anew.
  EXPECT_EQ(fake->state->added.size(), 1U);
}

TEST(OsCounters, AVolumeChangeReopensAtOnceAndForgetsOnlyTheVanishedVolumesFailures) {
  auto fake = std::make_shared<FakePerfCounters>();
  OsCounters counters(fake, {"C", "D"});
  Points points;
  // Creates a failure record for each of the eleven keys, so that the later calls can show which
  // ones survive.
  counters.collect({"C", "D"}, points);  // nothing set: every key fails once
  fake->state->collect_error = qel_platform::perf::PerfError{"PdhCollectQueryData", 1};
  counters.collect({"C", "D"}, points);
  fake->state->collect_error.reset();
  ASSERT_TRUE(counters.failures().contains("disk.D.queue"));
  ASSERT_TRUE(counters.failures().contains("pdh.collect"));

  counters.collect({"C"}, points);
  EXPECT_FALSE(counters.failures().contains("disk.D.queue"));
  EXPECT_TRUE(counters.failures().contains("disk.C.queue"));
  EXPECT_TRUE(counters.failures().contains("cpu.queue"));
  // The list grows with each open and is not reset. Two volumes add 1 + 2 * 5 = 11 counters, and
  // the reopening with one adds 1 + 5 = 6 within the same call, without a pause.
  EXPECT_EQ(fake->state->added.size(), 11U + 6U);

  counters.collect({"C", "E"}, points);
  EXPECT_TRUE(counters.query_open());
  EXPECT_EQ(fake->state->added.size(), 17U + 11U);
  // C was there before and after both changes, so its row of failures goes on over the reopenings.
  EXPECT_TRUE(counters.failures().contains("disk.C.queue"));
}

TEST(SampleProcess, TwoPointsForALiveProcessNoneForAnEndedOne) {
  // The process id in the name keeps test programs running at the same time out of each other's
  // folder.
  const auto root = fs::temp_directory_path() / fmt::format("qel-proc-{}", ::getpid());
  fs::create_directories(root / "42");
  std::ofstream(root / "42" / "stat") << "42 (rphost) S 1 42 42 0 -1 4194560 100 0 0 0 10 5 0 0 20 0 1 0\n";
  std::ofstream(root / "42" / "statm") << "1000 512 10 1 0 100 0\n";
  qel_platform::process::ProcessTable table(std::make_shared<qel_platform::testing::FakeClock>(), root);
  const std::vector<std::uint64_t> pids = {42, 43};
  // Pid 43 has no folder and so counts as ended. The table has to be refreshed before sampling,
  // which reads from it.
  table.refresh(pids);
  Points points;
  EXPECT_FALSE(sample_process(table, points, {43, "rmngr"}));
  EXPECT_TRUE(points.empty());
  EXPECT_TRUE(sample_process(table, points, {42, "rphost"}));
  ASSERT_EQ(points.size(), 2U);
  // After a single refresh there is no earlier reading to measure processor time against, so the
  // share is 0.
  EXPECT_EQ(points[0], (qel_executor::collector::Point{"proc.rphost.42.cpu", 0}));
  EXPECT_EQ(points[1].first, "proc.rphost.42.mem");
  // The second number in statm is the resident size in pages. With pages of 4096 bytes, 512 of
  // them are 2 MiB; asking for the page size keeps the check right on machines with larger pages.
  EXPECT_DOUBLE_EQ(points[1].second, 512.0 * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0);
  fs::remove_all(root);
}

}  // namespace
