// The machine's processors, memory and network counters, read from /proc
// on Linux. The reader keeps what it read last, so processor usage is the
// share of busy time between two refreshes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel_platform::host_info {

struct Processor {
  std::string brand;  // the model name as the system reports it
  float usage = 0;    // percent busy since the previous refresh
};

struct Memory {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::uint64_t swap_used_bytes = 0;
};

// Byte counters since the interface came up.
struct NetworkInterface {
  std::string name;
  std::uint64_t received_bytes = 0;
  std::uint64_t sent_bytes = 0;
};

class SystemInfo {
 public:
  explicit SystemInfo(std::filesystem::path proc_root = "/proc");

  // Usage per processor and in total since the previous call; 0 at the first.
  void refresh_processors();
  void refresh_memory();
  const std::vector<Processor>& processors() const { return processors_; }
  float total_usage() const { return total_usage_; }
  const Memory& memory() const { return memory_; }

 private:
  struct Times {
    std::uint64_t total = 0;
    std::uint64_t idle = 0;
  };
  std::filesystem::path proc_root_;
  std::vector<Processor> processors_;
  float total_usage_ = 0;
  Memory memory_;
  std::optional<Times> last_total_;
  std::vector<Times> last_each_;
};

// The network interfaces with their counters, in the system's order.
std::vector<NetworkInterface> network_interfaces(const std::filesystem::path& proc_root = "/proc");

}  // namespace qel_platform::host_info
