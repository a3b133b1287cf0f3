/*
 * Checks how host readings become keyed points and how 1C server processes are picked out of a
 * process tree. The naming functions are tested over plain tables. The ProcTree tests write
 * /proc-like files to a temporary folder and pass it to the sampler or the register together with
 * a fake clock. Rates need two readings, so such a test writes counters, collects, rewrites them,
 * advances the clock and collects again. The last test reads the machine itself and therefore
 * checks ranges rather than exact values.
 */
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_executor/collector/host/host.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_perf_counters.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_executor::collector::host;
using qel_executor::collector::Points;
using qel_executor::collector::WatchedProcess;

// Returns the first point with the key. An empty result means that the point is absent, which the
// tests must tell apart from a point with the value 0.
std::optional<double> value_of(const Points& points, std::string_view key) {
  const auto it = std::ranges::find(points, key, &qel_executor::collector::Point::first);
  if (it == points.end()) return std::nullopt;
  return it->second;
}

bool has_prefix(const Points& points, std::string_view prefix) {
  return std::ranges::any_of(points, [&](const auto& p) { return p.first.starts_with(prefix); });
}

// Letter case is ignored and one ".exe" ending is dropped; the rest must equal a known name in
// full. So "RPHOST.EXE" gives "rphost", while "rphost64.exe" and "ragent.exe.bak" give nothing. A
// name with a broken byte also gives nothing instead of failing.
TEST(HostNames, ProcessKind) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"RPHOST.EXE", "rphost"}, {"rphost", "rphost"},   {"rphost.exe", "rphost"}, {"Ragent.exe", "ragent"},
      {"rmngr", "rmngr"},       {"rphost64.exe", {}},   {"ragent.exe.bak", {}},   {"rphost_old", {}},
      {".exe", {}},             {"rmng\xff", {}},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(process_kind(name), kind) << name;
}

// Separators at both ends and a closing colon are trimmed, while a colon inside stays; inner
// separators and spaces become underscores. So "D:\1C\Logs\" gives "D:_1C_Logs" and "C:\" gives
// "C". A path with nothing left, such as "/" or "::", is "root", yet a backslash followed by a
// colon has no label at all.
TEST(HostNames, VolumeLabel) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"C:\\", "C"},          {"C:", "C"},      {"C:\\\\", "C"},   {"D:\\1C\\Logs\\", "D:_1C_Logs"},
      {"/", "root"},          {"\\", "root"},   {":", "root"},     {"::", "root"},
      {"\\:", std::nullopt},  {"\\\\.\\", "_"}, {"\\\\srv\\share", "srv_share"},
      {"C:\\Program Files", "C:_Program_Files"}, {"/boot/efi", "boot_efi"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(volume_label(path), label) << path;
}

// The labels decide which points exist. "ib-b" has a label but no count and gets 0, while "ib-x"
// has a count but no label and is left out. Sorting keeps the test free of the order in which the
// points come.
TEST(HostNames, ClusterSessionPointsGiveZeroForInfobasesWithoutSessions) {
  qel_executor::collector::profile::ClusterSessionLabels labels;
  labels.labels = {{"ib-a", "Trade"}, {"ib-b", "Hr"}};
  auto points = cluster_session_points(labels, {{"ib-a", 4}, {"ib-x", 1}});
  std::ranges::sort(points);
  EXPECT_EQ(points, (Points{{"cluster.Hr.sessions", 0}, {"cluster.Trade.sessions", 4}}));
}

// A /proc-like tree that a test rewrites between collections.
class ProcTree : public ::testing::Test {
 protected:
  // The process id and the test's name keep parallel runs apart, and the folder is removed first
  // in case an earlier run with the same id left it behind. The empty mountinfo and diskstats mean
  // no disks until a test writes some.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            fmt::format("qel-host-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "net");
    fs::create_directories(root_ / "self");
    write("self/mountinfo", "");
    write("diskstats", "");
    write("meminfo", "MemTotal: 8388608 kB\nMemAvailable: 2097152 kB\nSwapTotal: 1024 kB\nSwapFree: 0 kB\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Opening the stream truncates the file, so a second call replaces the earlier reading. The
  // folder must already exist, or nothing is written.
  void write(const std::string& name, const std::string& text) const { std::ofstream(root_ / name) << text; }

  // The counters after `round` periods of 100 jiffies, the last one with
  // `busy` jiffies busy per processor and the earlier ones idle.
  void stat(int round, const std::vector<int>& busy) const {
    // The summary line stays at zero; the figures are in the lines per processor. Busy jiffies go
    // to the user column and the rest to idle, so each total is round * 100. With 95 busy in round
    // 2 idle is 105 against 100 in round 1: of 100 new jiffies 5 were idle, which makes 95
    // percent.
    std::string text = "cpu 0 0 0 0 0 0 0 0\n";
    for (std::size_t i = 0; i < busy.size(); ++i) {
      text += fmt::format("cpu{} {} 0 0 {} 0 0 0 0\n", i, busy[i], round * 100 - busy[i]);
    }
    write("stat", text);
  }

  // In net/dev the first number after the name is bytes received and the ninth is bytes sent. The
  // second interface sends nothing, so its part in the sum is on the receiving side.
  void net(std::uint64_t eth0, std::uint64_t eth1, std::uint64_t sent) const {
    write("net/dev", fmt::format("Inter-|   Receive\n face |bytes\n"
                                 "  eth0: {} 0 0 0 0 0 0 0 {} 0 0 0 0 0 0 0\n"
                                 "  eth1: {} 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
                                 eth0, sent, eth1));
  }

  fs::path root_;
};

// Memory is a momentary figure and is there at once. Processor and network figures are differences
// between two readings, so the first collection must leave them out rather than report zeros.
TEST_F(ProcTree, FirstCollectHasMemoryOnlyAndTheNextOneProcessorsAndNetwork) {
  stat(1, {0, 0, 0, 0, 0, 0, 0, 0});
  net(0, 0, 0);
  auto clock = std::make_shared<qel_platform::testing::FakeClock>();
  HostSampler sampler(clock, std::make_shared<qel_platform::testing::FakePerfCounters>(), {root_, root_});
  Points first;
  sampler.collect(first);
  // The meminfo figures are in kB and the points in MB: (8388608 - 2097152) / 1024 = 6144 used,
  // 2097152 / 1024 = 2048 available, and (1024 - 0) / 1024 = 1 of swap.
  EXPECT_EQ(value_of(first, "mem.used"), 6144.0);
  EXPECT_EQ(value_of(first, "mem.available"), 2048.0);
  EXPECT_EQ(value_of(first, "mem.swap"), 1.0);
  EXPECT_FALSE(has_prefix(first, "cpu."));
  EXPECT_FALSE(has_prefix(first, "net."));

  stat(2, {95, 92, 10, 10, 10, 10, 10, 10});
  net(10 * 1048576, 5 * 1048576, 100);
  // The rates below are divided by these ten seconds, so the clock must move between the two
  // collections.
  clock->advance_steady(std::chrono::seconds(10));
  Points second;
  sampler.collect(second);
  // The processors at 95 and 92 percent count as busy and the six at 10 do not. The highest share
  // is compared with a tolerance, since it comes from a division.
  EXPECT_EQ(value_of(second, "cpu.cores.busy"), 2.0);
  EXPECT_NEAR(*value_of(second, "cpu.cores.max"), 95.0, 1e-4);
  // Both interfaces are added up: (10 + 5) MiB over 10 seconds is 1.5 per second. The 100 bytes
  // sent are converted in the same way.
  EXPECT_EQ(value_of(second, "net.rx"), 1.5);
  EXPECT_EQ(value_of(second, "net.tx"), 100.0 / 1048576.0 / 10.0);
}

TEST_F(ProcTree, ADiskOfSizeZeroGetsAFreePointButNoVolumeAndNoCounters) {
  stat(1, {0});
  net(0, 0, 0);
  // /proc reports no blocks; here it stands for a block device's empty disk.
  write("self/mountinfo", "30 1 8:1 / /proc rw - ext4 /dev/sda1 rw\n");
  write("diskstats", "   8       1 sda1 0 0 0 0 0 0 0 0 0 0 0\n");
  auto counters = std::make_shared<qel_platform::testing::FakePerfCounters>();
  HostSampler sampler(std::make_shared<qel_platform::testing::FakeClock>(), counters, {root_, root_});
  Points points;
  sampler.collect(points);
  // The label comes from the mount point, "/proc" giving "proc". The free-space point is still
  // given as 0, but the disk is no volume, so the processor queue is the one counter added.
  EXPECT_EQ(value_of(points, "disk.proc.free"), 0.0);
  EXPECT_TRUE(sampler.volumes().empty());
  EXPECT_EQ(counters->state->added, std::vector<std::string>{"\\System\\Processor Queue Length"});
}

// The folders are made out of order, and the result must still be sorted by process id: 7, 30, 50.
// The two lookalikes, 12 and 9, are turned away by the same full-name rule as in the ProcessKind
// test.
TEST_F(ProcTree, TheRegisterWatchesOnly1cServerProcessesInIdOrder) {
  const std::vector<std::pair<int, std::string>> processes = {
      {30, "rmngr"}, {7, "Ragent.exe"}, {12, "ragent.exe.bak"}, {9, "rphost_old"}, {50, "RPHOST.EXE"}};
  for (const auto& [pid, name] : processes) {
    fs::create_directories(root_ / std::to_string(pid));
    write(fmt::format("{}/stat", pid), fmt::format("{} ({}) S 1 1 1 0 -1 0 0 0 0 0 3 4 0 0 20 0 1 0\n", pid, name));
    write(fmt::format("{}/statm", pid), "10 2\n");
  }
  ProcessRegister reg(std::make_shared<qel_platform::testing::FakeClock>(), root_);
  EXPECT_EQ(reg.discover(), 3U);
  EXPECT_EQ(reg.watched(),
            (std::vector<WatchedProcess>{{7, "ragent"}, {30, "rmngr"}, {50, "rphost"}}));
  // A folder that is gone means a process that has ended. refresh() must drop it without another
  // discover() and keep the others.
  fs::remove_all(root_ / "30");
  reg.refresh();
  EXPECT_FALSE(reg.table().processes().contains(30));
  EXPECT_TRUE(reg.table().processes().contains(50));
}

// The real machine: sane values under the expected keys.
TEST(HostSamplerOnThisMachine, GivesSaneFiguresAndCounterPoints) {
  // The clock is fake although the readings are real. The sampler believes that exactly one second
  // has passed, however short the real gap was, so the rates have a known divisor but no
  // predictable value.
  auto clock = std::make_shared<qel_platform::testing::FakeClock>();
  HostSampler sampler(clock, qel_platform::perf::system_perf_counters());
  Points first;
  sampler.collect(first);
  ASSERT_TRUE(value_of(first, "mem.available"));
  EXPECT_GT(*value_of(first, "mem.used") + *value_of(first, "mem.available"), 0.0);
  EXPECT_FALSE(has_prefix(first, "cpu.total"));

  clock->advance_steady(std::chrono::seconds(1));
  Points second;
  sampler.collect(second);
  const auto total = value_of(second, "cpu.total");
  ASSERT_TRUE(total);
  EXPECT_GE(*total, 0.0);
  EXPECT_LE(*total, 100.0);
  EXPECT_LE(*value_of(second, "cpu.cores.busy"), static_cast<double>(sampler.system().processors().size()));
  EXPECT_GE(*value_of(second, "net.rx"), 0.0);
  EXPECT_TRUE(value_of(second, "cpu.queue"));
  // Goes through the volumes the sampler itself found, so the test needs no particular disks; on a
  // machine without volumes the loop has nothing to check.
  for (const auto& volume : sampler.volumes()) {
    EXPECT_TRUE(value_of(second, "disk." + volume.label + ".free")) << volume.label;
    EXPECT_TRUE(value_of(second, "disk." + volume.label + ".read_ms")) << volume.label;
    EXPECT_GE(*value_of(second, "disk." + volume.label + ".write_bytes"), 0.0) << volume.label;
  }
}

}  // namespace
