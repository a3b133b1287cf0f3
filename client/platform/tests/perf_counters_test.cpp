/*
 * Runs counters with Windows-style paths against a temporary folder that stands in for /proc. The
 * fixture writes stat and diskstats there and shares a fake clock with the counters, so a test can
 * fix both the numbers and the time between two collections. Rates come from the difference
 * between collections, while queue lengths that are plain snapshots are there after the first one.
 * The remaining tests cover refused paths, a collection with nothing to read and finding the
 * volume behind a path.
 */
#include "qel_platform/perf_counters.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include <fmt/format.h>

#include "qel_platform/process.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_platform::perf;
using qel_platform::testing::FakeClock;

class ProcCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests run as parallel processes: the folder is named by process and test.
    root_ = fs::temp_directory_path() /
            fmt::format("qel_perf_{}_{}", qel_platform::process::current_process_id(),
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id could still hold stat or diskstats, and
    // the test that expects collect() to fail needs both to be absent.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error_code overload does not throw, so a failed cleanup does not turn a passed test into
    // a failed one.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next collection reads it; a second write replaces the first.
  void write(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  // user nice system idle iowait irq softirq steal
  void write_stat(std::uint64_t busy, std::uint64_t idle) {
    // Busy time goes into the first field and idle time into the fourth. The cpu0 line holds
    // unrelated figures, so the expected share comes out only from the total line.
    write("stat", fmt::format("cpu  {} 0 0 {} 0 0 0 0 0 0\ncpu0 1 2 3 4\n", busy, idle));
  }
  void write_disk(std::uint64_t io_ms, std::uint64_t weighted_ms) {
    // The two arguments land in the tenth and eleventh figures after the device name.
    write("diskstats", fmt::format("   8       0 sda 1 2 3 4 5 6 7 8 0 {} {} 0 0 0 0\n", io_ms, weighted_ms));
  }

  fs::path root_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(ProcCountersTest, RatesNeedTwoCollectionsThenFollowTheDifferences) {
  write_stat(100, 100);
  write_disk(1000, 5000);
  auto counters = proc_perf_counters(root_, clock_);
  auto query = counters->open_query();
  ASSERT_TRUE(query);
  auto cpu = (*query)->add_counter("\\Processor Information(_Total)\\% Processor Time");
  auto idle = (*query)->add_counter("\\LogicalDisk(sda)\\% Idle Time");
  auto queue = (*query)->add_counter("\\LogicalDisk(sda)\\Avg. Disk Queue Length");
  ASSERT_TRUE(cpu && idle && queue);

  ASSERT_TRUE((*query)->collect());
  // One collection gives nothing to subtract from, so the counters exist but have no value yet.
  EXPECT_FALSE((*query)->value(*cpu));
  EXPECT_FALSE((*query)->value(*idle));
  EXPECT_FALSE((*query)->value(*queue));

  write_stat(175, 125);     // 75 of 100 jiffies busy
  write_disk(1250, 7500);   // 250 ms of I/O and 2500 ms of queue time in one second
  clock_->advance(std::chrono::seconds(1));
  ASSERT_TRUE((*query)->collect());
  EXPECT_DOUBLE_EQ(*(*query)->value(*cpu), 75.0);
  // The disk was busy for 250 of 1000 ms, which leaves 75 percent idle.
  EXPECT_DOUBLE_EQ(*(*query)->value(*idle), 75.0);
  // 2500 ms of weighted time over 1000 ms is an average queue of 2.5.
  EXPECT_DOUBLE_EQ(*(*query)->value(*queue), 2.5);
}

TEST_F(ProcCountersTest, RefusesUnknownPathsWithPdhStatuses) {
  write_stat(1, 1);
  write_disk(0, 0);
  auto query = proc_perf_counters(root_, clock_)->open_query();
  ASSERT_TRUE(query);
  // Each row spoils one part of a path: the leading backslash, the object, the counter, then the
  // instance. Processor instance 0 is refused although stat has a cpu0 line.
  const struct {
    const char* path;
    std::uint32_t status;
  } cases[] = {
      {"Processor(_Total)\\% Processor Time", status_bad_counter_name},
      {"\\Memory(_Total)\\Available Bytes", status_no_object},
      {"\\Processor(_Total)\\% User Time", status_no_counter},
      {"\\Processor(0)\\% Processor Time", status_no_instance},
      {"\\LogicalDisk(sdz)\\% Idle Time", status_no_instance},
  };
  for (const auto& c : cases) {
    auto added = (*query)->add_counter(c.path);
    ASSERT_FALSE(added) << c.path;
    EXPECT_EQ(added.error().status, c.status) << c.path;
    EXPECT_EQ(added.error().function, "PdhAddEnglishCounterW");
  }
}

TEST_F(ProcCountersTest, CollectFailsOnlyWhenNothingCanBeRead) {
  // Nothing has been written to the folder, so opening the query works and the collection is what
  // fails.
  auto query = proc_perf_counters(root_, clock_)->open_query();
  ASSERT_TRUE(query);
  auto collected = (*query)->collect();
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error().text(), "PdhCollectQueryData failed with PDH status 0x800007D5");
}

TEST_F(ProcCountersTest, VolumeOfAPathNotYetCreatedIsItsAncestorsDevice) {
  struct stat info {};
  ASSERT_EQ(::stat(root_.c_str(), &info), 0);
  // The invented name vdz9 carries the real device numbers of the temporary folder, so the lookup
  // can only succeed by matching major and minor numbers.
  write("diskstats", fmt::format("{} {} vdz9 1 2 3 4 5 6 7 8 0 1 1\n", ::major(info.st_dev), ::minor(info.st_dev)));
  auto counters = proc_perf_counters(root_, clock_);
  EXPECT_EQ(counters->volume_of(root_ / "not" / "yet" / "techlog.duckdb"), (PerfVolume{"vdz9", "vdz9"}));
  write("diskstats", "1 1 ram0 1 2 3 4 5 6 7 8 0 1 1\n");
  EXPECT_FALSE(counters->volume_of(root_));
}

}  // namespace

namespace {

TEST_F(ProcCountersTest, CollectorCountersOfALabelledVolumeAndTheProcessorQueue) {
  fs::create_directories(root_ / "self");
  // Device 8:1 is mounted at /data, and the counter paths below call it data:. No mount matches
  // other:, so that instance is refused.
  write("self/mountinfo", "28 1 8:1 / /data rw - ext4 /dev/sda1 rw\n");
  // reads, merged, sectors, ms reading, writes, merged, sectors, ms writing, in flight, io ms, weighted ms
  const auto disk = [&](std::uint64_t reads, std::uint64_t read_ms, std::uint64_t sectors, std::uint64_t in_flight) {
    // The file has sectors before read milliseconds, the reverse of the parameter order, hence the
    // swapped arguments.
    write("diskstats", fmt::format("   8       1 sda1 {} 0 {} {} 0 0 0 0 {} 0 0\n", reads, sectors, read_ms, in_flight));
  };
  write("stat", "cpu  1 0 0 1 0 0 0 0\ncpu0 1 0 0 1\ncpu1 0 0 0 1\nprocs_running 5\n");
  disk(10, 100, 0, 2);
  auto counters = proc_perf_counters(root_, clock_);
  auto query = counters->open_query();
  ASSERT_TRUE(query);
  auto waiting = (*query)->add_counter("\\System\\Processor Queue Length");
  auto latency = (*query)->add_counter("\\LogicalDisk(data:)\\Avg. Disk sec/Read");
  auto current = (*query)->add_counter("\\LogicalDisk(data:)\\Current Disk Queue Length");
  auto rate = (*query)->add_counter("\\LogicalDisk(data:)\\Disk Read Bytes/sec");
  ASSERT_TRUE(waiting && latency && current && rate);
  EXPECT_EQ((*query)->add_counter("\\LogicalDisk(other:)\\Disk Read Bytes/sec").error().status, status_no_instance);
  EXPECT_EQ((*query)->add_counter("\\System\\Threads").error().status, status_no_counter);

  ASSERT_TRUE((*query)->collect());
  // Five runnable tasks less the two processors listed in stat leave three waiting.
  EXPECT_EQ((*query)->value(*waiting), 3.0);
  EXPECT_EQ((*query)->value(*current), 2.0);
  EXPECT_FALSE((*query)->value(*latency));
  disk(14, 120, 2048, 0);
  clock_->advance_steady(std::chrono::seconds(2));
  ASSERT_TRUE((*query)->collect());
  // Four more reads took 20 ms more, so 5 ms each, given in seconds.
  EXPECT_DOUBLE_EQ(*(*query)->value(*latency), 0.005);
  // 2048 sectors of 512 bytes over two seconds make 524288 bytes per second.
  EXPECT_DOUBLE_EQ(*(*query)->value(*rate), 2048.0 * 512.0 / 2.0);
}

}  // namespace
