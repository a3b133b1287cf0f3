/*
 * Runs background children at low priority through nice, the I/O priority and an optional
 * address-space limit. Control comes in two steps: prepare_spawn marks the options before the
 * child starts, and assign then applies the settings to its pid. The two depend on each other,
 * because a child that leads its own process group can be reached together with the rest of that
 * group.
 */
#include "job_priorities.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qel_platform::jobs {
namespace {

// From linux/ioprio.h, which glibc does not wrap.
constexpr int ioprio_who_process = 1;
constexpr int ioprio_who_pgrp = 2;
constexpr int ioprio_class_best_effort = 2;
constexpr int ioprio_class_idle = 3;
constexpr int ioprio_class_shift = 13;
constexpr int ioprio_lowest_level = 7;
constexpr int lowest_nice = 19;

}  // namespace

Error system_error(const char* call, int err) {
  return Error{Error::Kind::System, fmt::format("{} failed: {} (os error {})", call, std::strerror(err), err)};
}

void prepare_background_spawn(process::SpawnOptions& options) {
  options.own_process_group = true;
  options.dies_with_parent = true;
}

std::string ProcessLimits::effect() const {
  std::string text = fmt::format("nice {}, {} I/O class", lowest_nice,
                                 disk_cap() == DiskCap::Applied ? "idle" : "lowest best-effort");
  if (limits_.memory_bytes_per_process > 0) {
    text += fmt::format(", address space at most {} MiB", limits_.memory_bytes_per_process >> 20);
  }
  text += ", own process group, killed when we end";
  return no_caps_reason_.empty() ? text : text + "; no cgroup caps: " + no_caps_reason_;
}

// A process that leads its own group gets the priorities for the whole
// group, so threads and children it started before this still get them.
std::expected<void, Error> ProcessLimits::assign(std::uint32_t pid) {
  const auto id = static_cast<pid_t>(pid);
  // A failed getpgid returns -1, which matches no pid, so the call below then targets the single
  // process and reports the error.
  const bool leads_group = ::getpgid(id) == id;
  if (::setpriority(leads_group ? PRIO_PGRP : PRIO_PROCESS, static_cast<id_t>(id), lowest_nice) != 0) {
    return std::unexpected(system_error("setpriority(19)", errno));
  }
  const int io_class = disk_cap() == DiskCap::Applied ? ioprio_class_idle : ioprio_class_best_effort;
  // The class sits above bit 13 and the level below it: idle gives 3 << 13 = 24576, best effort at
  // level 7 gives (2 << 13) | 7 = 16391.
  const int io_priority = (io_class << ioprio_class_shift) | (io_class == ioprio_class_idle ? 0 : ioprio_lowest_level);
  if (::syscall(SYS_ioprio_set, leads_group ? ioprio_who_pgrp : ioprio_who_process, id, io_priority) != 0) {
    return std::unexpected(system_error("ioprio_set", errno));
  }
  if (limits_.memory_bytes_per_process > 0) {
    // Soft and hard limit are equal, so an unprivileged process cannot raise its own limit again.
    // Unlike the priorities, this reaches one process, and the children it forks later inherit it.
    const rlimit limit{limits_.memory_bytes_per_process, limits_.memory_bytes_per_process};
    if (::prlimit(id, RLIMIT_AS, &limit, nullptr) != 0) return std::unexpected(system_error("prlimit(RLIMIT_AS)", errno));
  }
  return {};
}

namespace {

class ProcessLimitJobs final : public JobSystem {
 public:
  std::expected<std::shared_ptr<JobObject>, Error> create(const Limits& limits) override {
    return std::make_shared<ProcessLimits>(limits);
  }

  void prepare_spawn(process::SpawnOptions& options) const override { prepare_background_spawn(options); }
};

}  // namespace

std::shared_ptr<JobSystem> priority_jobs() { return std::make_shared<ProcessLimitJobs>(); }

}  // namespace qel_platform::jobs
