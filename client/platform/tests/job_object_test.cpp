/*
 * Checks the form of the job object that sets priorities and a memory limit but no rates. A child
 * is spawned with prepared options, assigned to the job by its process id, and then inspected
 * through system calls, so the kernel's values are compared and not just the job's own
 * description. The second test assigns a process that has already ended.
 */
#include "qel_platform/job_object.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

namespace jobs = qel_platform::jobs;
namespace process = qel_platform::process;

// The C library has no wrapper for this call, hence the raw system call. The 1 says that the id is
// a single process.
int io_priority_of(pid_t pid) { return static_cast<int>(::syscall(SYS_ioprio_get, 1, pid)); }

// Linux keeps the I/O class above bit 13 and the level below it. Class 3 is idle.
constexpr int kIdle = 3 << 13;
// Class 2 is best effort, whose levels run from 0 to 7 with 7 the lowest, which gives 16391.
constexpr int kBestEffortLowest = (2 << 13) | 7;

// The child is returned running but not yet assigned to a job; that step is left to the test.
process::Child start_prepared(const jobs::JobSystem& system) {
  process::SpawnOptions options{.program = "/bin/cat"};
  system.prepare_spawn(options);
  EXPECT_TRUE(options.own_process_group);
  EXPECT_TRUE(options.dies_with_parent);
  auto child = process::Child::spawn(options);
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

TEST(JobObject, PlacedChildrenRunAtBackgroundPriorityWithAMemoryLimit) {
  struct Case {
    const char* name;
    std::uint64_t disk_bytes_per_sec;
    jobs::DiskCap disk_cap;
    int io_priority;
    std::string effect;
  };
  const Case cases[] = {
      {"disk cap", 32u << 20, jobs::DiskCap::Applied, kIdle,
       "nice 19, idle I/O class, address space at most 8192 MiB, own process group, killed when we end"},
      {"no disk cap", 0, jobs::DiskCap::Off, kBestEffortLowest,
       "nice 19, lowest best-effort I/O class, address space at most 8192 MiB, own process group, killed when we end"},
  };
  const auto system = jobs::priority_jobs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = system->create({.cpu_rate = 1000, .disk_bytes_per_sec = c.disk_bytes_per_sec,
                               .memory_bytes_per_process = 8ull << 30});
    ASSERT_TRUE(job);
    EXPECT_EQ((*job)->disk_cap(), c.disk_cap);
    EXPECT_FALSE((*job)->disk_error());
    EXPECT_FALSE((*job)->enforces_caps()) << "priorities only, no rates";
    EXPECT_EQ((*job)->effect(), c.effect);

    auto child = start_prepared(*system);
    const auto pid = static_cast<pid_t>(child.id());
    ASSERT_TRUE((*job)->assign(child.id()));
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), 19);
    EXPECT_EQ(io_priority_of(pid), c.io_priority);
    rlimit limit{};
    // With a null new limit, prlimit just reads the other process's limits.
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, 8ull << 30);
    // The hard limit is lowered too, so an unprivileged child cannot raise its soft limit again.
    EXPECT_EQ(limit.rlim_max, 8ull << 30);
  }
}

TEST(JobObject, AssigningAProcessThatIsGoneIsASystemError) {
  const auto system = jobs::priority_jobs();
  auto job = system->create({});
  ASSERT_TRUE(job);
  auto child = start_prepared(*system);
  const auto pid = child.id();
  child.kill();
  // Waiting reaps the child. Until then its id would still belong to a zombie process.
  ASSERT_TRUE(child.wait());
  const auto assigned = (*job)->assign(pid);
  ASSERT_FALSE(assigned);
  EXPECT_EQ(assigned.error().kind, jobs::Error::Kind::System);
  EXPECT_NE(assigned.error().message.find("os error"), std::string::npos) << assigned.error().message;
}

}  // namespace
