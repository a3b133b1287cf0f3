// The job object that caps background child processes.
//
// On Windows one job object holds all placed processes: a hard CPU rate cap
// and a disk bandwidth cap shared by them together. On Linux every placed
// process leads a process group of its own, dies with its parent and gets the
// lowest CPU priority (nice 19), the idle I/O class when a disk cap is asked
// for (else the lowest best-effort level) and a limit on its address space
// (RLIMIT_AS). Where the user's systemd manager can cap its units (cgroup v2
// with the cpu controller delegated to it), the job is also a transient slice
// with the CPU share as CPUQuota and the disk cap as IOReadBandwidthMax and
// IOWriteBandwidthMax on every disk, and each placed process a scope in it;
// elsewhere the CPU share and disk bandwidth stay priorities, not rates.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_platform/process.hpp"

namespace qel_platform::jobs {

struct Error {
  enum class Kind : std::uint8_t {
    Unsupported,   // the platform has no job objects
    InvalidInput,  // a limit the system cannot take
    System,        // the system refused
  };
  Kind kind = Kind::System;
  std::string message;  // the display text
  friend bool operator==(const Error&, const Error&) = default;
};

struct Limits {
  // Hundredths of a percent of the whole machine, 1 to 10000.
  std::uint32_t cpu_rate = 10000;
  // Bytes per second for all placed processes together; 0: no disk cap.
  std::uint64_t disk_bytes_per_sec = 0;
  // Address space of each placed process; 0: no limit.
  std::uint64_t memory_bytes_per_process = 0;
  friend bool operator==(const Limits&, const Limits&) = default;
};

enum class DiskCap : std::uint8_t { Off, Applied, Refused };

class JobObject {
 public:
  virtual ~JobObject() = default;
  virtual DiskCap disk_cap() const = 0;
  // Why the disk cap was refused; present only with DiskCap::Refused.
  virtual std::optional<Error> disk_error() const = 0;
  // Places a running process; it stays in the job until it ends.
  virtual std::expected<void, Error> assign(std::uint32_t pid) = 0;
  // Whether the CPU share and the disk bandwidth are hard caps of the whole
  // job (Windows), or only lower the priorities of each placed process (Linux).
  virtual bool enforces_caps() const = 0;
  // What placing a process does, for the log: "nice 19, idle I/O class, …".
  virtual std::string effect() const = 0;
};

class JobSystem {
 public:
  virtual ~JobSystem() = default;
  // A refused disk cap does not fail the creation: the job then has the
  // CPU cap only.
  virtual std::expected<std::shared_ptr<JobObject>, Error> create(const Limits& limits) = 0;
  // Sets what a child must be started with to be placed in a job later.
  virtual void prepare_spawn(process::SpawnOptions& options) const = 0;
};

// The operating system's job objects: on Linux the capped form where it can
// be made, else the priority form, whose effect then says why.
std::shared_ptr<JobSystem> system_jobs();

// The Linux priority form alone.
std::shared_ptr<JobSystem> priority_jobs();

// The user's systemd manager, as far as the capped form uses it.
class UnitManager {
 public:
  virtual ~UnitManager() = default;
  // A transient slice with a CPU quota in microseconds per second of wall
  // time and, for each device path, read and write bandwidth caps.
  virtual std::expected<void, Error> start_slice(const std::string& name, std::uint64_t cpu_usec_per_sec,
                                                 const std::vector<std::string>& devices,
                                                 std::uint64_t bytes_per_sec) = 0;
  // A transient scope of the slice holding a running process.
  virtual std::expected<void, Error> start_scope(const std::string& name, const std::string& slice,
                                                 std::uint32_t pid) = 0;
};

// Where the capped form looks, given apart for tests.
struct CgroupPlaces {
  std::filesystem::path cgroup_root = "/sys/fs/cgroup";
  std::filesystem::path block_root = "/sys/block";
  std::uint32_t uid = 0;
  unsigned cpus = 1;
  // The slice's name: unique to this process.
  std::string slice;
  // The user's manager, opened when the first job is made; an error when
  // there is none to talk to.
  std::function<std::expected<std::shared_ptr<UnitManager>, Error>()> manager;
};

// The capped form over the given places, falling back to the priority form.
std::shared_ptr<JobSystem> cgroup_jobs(CgroupPlaces places);

}  // namespace qel_platform::jobs
