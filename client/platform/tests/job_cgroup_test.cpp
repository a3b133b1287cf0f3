// The capped form of the Linux job object over a cgroup tree and a user
// manager of the test's own: what the slice and the scopes are asked for,
// and the priority form, with its reason, wherever the caps cannot be had.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>

#include "qel_platform/job_object.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace {

namespace jobs = qel_platform::jobs;
namespace process = qel_platform::process;

// The arguments of one start_slice call, compared field by field. CPU time is in microseconds per
// second, so 1,000,000 would be one full CPU.
struct SliceCall {
  std::string name;
  std::uint64_t cpu_usec_per_sec = 0;
  std::vector<std::string> devices;
  std::uint64_t bytes_per_sec = 0;
  friend bool operator==(const SliceCall&, const SliceCall&) = default;
};

// Takes the place of the user's systemd manager. It notes what it is asked for and starts nothing,
// so the tests need no bus and no real cgroups.
class RecordingManager final : public jobs::UnitManager {
 public:
  std::vector<SliceCall> slices;
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> scopes;
  // While set, start_slice answers with this error.
  std::optional<jobs::Error> slice_error;

  std::expected<void, jobs::Error> start_slice(const std::string& name, std::uint64_t cpu_usec_per_sec,
                                               const std::vector<std::string>& devices,
                                               std::uint64_t bytes_per_sec) override {
    // Noted before the error is considered, so a refused request is on record too.
    slices.push_back({name, cpu_usec_per_sec, devices, bytes_per_sec});
    if (slice_error) return std::unexpected(*slice_error);
    return {};
  }
  std::expected<void, jobs::Error> start_scope(const std::string& name, const std::string& slice,
                                               std::uint32_t pid) override {
    scopes.emplace_back(name, slice, pid);
    return {};
  }
};

// The CPU rate is in ten-thousandths of the whole machine: 1000 is a tenth, which on the fixture's
// 4 CPUs is 0.4 CPU or 400,000 microseconds per second. The disk limit is 33,554,432 bytes per
// second and the memory limit 8192 MiB, the figures that appear in the effect texts.
constexpr jobs::Limits kLimits{.cpu_rate = 1000, .disk_bytes_per_sec = 32u << 20, .memory_bytes_per_process = 8ull << 30};
// Part of the effect text in both forms: it follows the caps where they apply and comes first
// where they do not.
constexpr std::string_view kPriorities =
    "nice 19, idle I/O class, address space at most 8192 MiB, own process group, killed when we end";

class CgroupJobs : public ::testing::Test {
 protected:
  CgroupJobs() {
    // A mix of device kinds. The slice is expected to name just nvme0n1 and sda, in that order,
    // and to leave out the loop, optical and mapped devices.
    for (const char* device : {"sda", "nvme0n1", "loop0", "sr0", "dm-0"}) {
      std::filesystem::create_directories(dir_.path() / "block" / device);
    }
  }
  // Creates the user manager's cgroup and lists the controllers handed down to it, replacing an
  // earlier list. The 1000 in the path must match the uid given in system(). A test that does not
  // call this has no user manager in its tree.
  void delegate(std::string_view controllers) {
    const auto manager = dir_.path() / "cgroup/user.slice/user-1000.slice/user@1000.service";
    std::filesystem::create_directories(manager);
    std::ofstream(manager / "cgroup.subtree_control") << controllers << "\n";
  }
  // Each call builds a new job system over the same folders and the same recording manager. The
  // callback captures the fixture, so the system must not outlive the test.
  std::shared_ptr<jobs::JobSystem> system() {
    return jobs::cgroup_jobs({.cgroup_root = dir_.path() / "cgroup",
                              .block_root = dir_.path() / "block",
                              .uid = 1000,
                              .cpus = 4,
                              .slice = "qel_background_7.slice",
                              .manager = [this]() -> std::expected<std::shared_ptr<jobs::UnitManager>, jobs::Error> {
                                // Counted before the outcome is chosen, so failed attempts to
                                // reach the manager count as well.
                                ++opened_;
                                if (manager_error_) return std::unexpected(*manager_error_);
                                return manager_;
                              }});
  }

  qel_platform::testing::TempDir dir_;
  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
  std::optional<jobs::Error> manager_error_;
  int opened_ = 0;
};

TEST_F(CgroupJobs, TheShareOfTheMachineBecomesTheSlicesQuotaAndEachProcessAScope) {
  delegate("cpu io memory pids");
  // The job system is a temporary that the test gives up here, yet the job must go on working
  // afterwards.
  auto job = system()->create(kLimits);
  ASSERT_TRUE(job);
  EXPECT_TRUE((*job)->enforces_caps());
  EXPECT_EQ((*job)->disk_cap(), jobs::DiskCap::Applied);
  // A tenth of four CPUs is 40% of one.
  ASSERT_EQ(manager_->slices,
            (std::vector<SliceCall>{{"qel_background_7.slice", 400'000, {"/dev/nvme0n1", "/dev/sda"}, 32u << 20}}));
  EXPECT_EQ((*job)->effect(),
            "cgroup slice qel_background_7.slice: CPUQuota 40%, IOReadBandwidthMax and IOWriteBandwidthMax 33554432 "
            "bytes/s on /dev/nvme0n1, /dev/sda; " + std::string(kPriorities));

  process::SpawnOptions options{.program = "/bin/cat"};
  // Preparation has to come before the spawn because it sets spawn options, and assign after it
  // because it needs the child's id.
  system()->prepare_spawn(options);
  auto child = process::Child::spawn(options);
  ASSERT_TRUE(child);
  ASSERT_TRUE((*job)->assign(child->id()));
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(child->id())), 19);
  ASSERT_EQ(manager_->scopes.size(), 1u);
  // The scope is named after the slice without its suffix, plus the process id: process 42 would
  // get qel_background_7-42.scope.
  EXPECT_EQ(manager_->scopes[0], std::make_tuple("qel_background_7-" + std::to_string(child->id()) + ".scope",
                                                 std::string("qel_background_7.slice"), child->id()));
}

TEST_F(CgroupJobs, WithoutTheIoControllerOnlyTheCpuIsCapped) {
  delegate("cpu memory pids");
  auto job = system()->create(kLimits);
  ASSERT_TRUE(job);
  EXPECT_TRUE((*job)->enforces_caps());
  // Refused means a disk limit was asked for and could not be had. Off, checked at the end, means
  // none was asked for. The CPU cap holds in both cases.
  EXPECT_EQ((*job)->disk_cap(), jobs::DiskCap::Refused);
  EXPECT_EQ((*job)->disk_error()->message, "the user's systemd manager has no io controller");
  ASSERT_EQ(manager_->slices.size(), 1u);
  EXPECT_TRUE(manager_->slices[0].devices.empty());
  EXPECT_EQ(system()->create({.cpu_rate = 1000})->get()->disk_cap(), jobs::DiskCap::Off);
}

TEST_F(CgroupJobs, WhereNoCapCanBeHadThePriorityFormSaysWhy) {
  struct Case {
    const char* name;
    // No value means the cgroup tree is not created at all, unlike a list that lacks the cpu
    // controller.
    std::optional<std::string> controllers;
    std::optional<jobs::Error> manager_error, slice_error;
    std::string reason;
  };
  const Case cases[] = {
      {"no user manager", std::nullopt, {}, {}, "no cgroup v2 user manager ("},
      {"no cpu controller", "memory pids", {}, {}, "the user's systemd manager has no cpu controller"},
      {"no bus", "cpu io", jobs::Error{jobs::Error::Kind::System, "no user bus: No such file or directory"}, {},
       "no user bus: No such file or directory"},
      {"slice refused", "cpu io", {}, jobs::Error{jobs::Error::Kind::System, "StartTransientUnit x: Access denied"},
       "StartTransientUnit x: Access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's tree, or its controllers would still be there for a row that has
    // none.
    std::filesystem::remove_all(dir_.path() / "cgroup");
    if (c.controllers) delegate(*c.controllers);
    // Both errors are set from each row, so an empty one clears what the row before left behind.
    manager_error_ = c.manager_error;
    manager_->slice_error = c.slice_error;
    auto job = system()->create(kLimits);
    ASSERT_TRUE(job);
    EXPECT_FALSE((*job)->enforces_caps());
    const std::string effect = (*job)->effect();
    // Compares the beginning only, since the first row's reason goes on after the opening bracket.
    EXPECT_TRUE(effect.starts_with(std::string(kPriorities) + "; no cgroup caps: " + c.reason)) << effect;
  }
  // The first two rows fail on the cgroup tree alone. The last two get as far as the manager,
  // which makes two openings.
  EXPECT_EQ(opened_, 2) << "the manager is asked only where the cgroup tree allows the caps";
}

}  // namespace
