// The job object that caps background child processes.
//
// On Windows one job object holds all placed processes: a hard CPU rate cap
// and a disk bandwidth cap shared by them together. On Linux the job is a set
// of limits put on each placed process, which leads a process group of its
// own and dies with its parent: the lowest CPU priority (nice 19), the idle
// I/O class when a disk cap is asked for (else the lowest best-effort level),
// and a limit on its address space (RLIMIT_AS). The Linux CPU share and disk
// bandwidth are thus priorities, not rates.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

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

// The operating system's job objects.
std::shared_ptr<JobSystem> system_jobs();

}  // namespace qel_platform::jobs
