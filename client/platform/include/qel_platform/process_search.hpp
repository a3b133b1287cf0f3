// The machine's process table with CPU usage and memory per process id,
// read from /proc on Linux. CPU usage is the share of one processor the
// process used between two refreshes of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "qel_platform/clock.hpp"

namespace qel_platform::process {

struct ProcessInfo {
  std::string name;  // the program's name, e.g. "rphost"
  float cpu_usage = 0;
  std::uint64_t memory_bytes = 0;
};

class ProcessTable {
 public:
  ProcessTable(std::shared_ptr<const Clock> clock, std::filesystem::path proc_root = "/proc");

  // Reads every process; those that ended are gone from the table.
  void refresh_all();
  // Reads only these processes; those of them that ended leave the table.
  void refresh(std::span<const std::uint64_t> pids);
  const std::map<std::uint64_t, ProcessInfo>& processes() const { return processes_; }

 private:
  struct Sample {
    std::uint64_t cpu_ticks = 0;
    std::chrono::steady_clock::time_point at;
  };
  bool read_one(std::uint64_t pid);

  std::shared_ptr<const Clock> clock_;
  std::filesystem::path proc_root_;
  std::map<std::uint64_t, ProcessInfo> processes_;
  std::map<std::uint64_t, Sample> samples_;
};

}  // namespace qel_platform::process
