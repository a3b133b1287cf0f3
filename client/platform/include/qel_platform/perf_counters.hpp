// Performance counters by their English Windows paths, such as
// "\Processor Information(_Total)\% Processor Time". On Linux the values
// come from /proc; rate counters need two collections before they give a
// value, as on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qel_platform/clock.hpp"

namespace qel_platform::perf {

// Status codes as PDH gives them, so the texts read the same everywhere.
inline constexpr std::uint32_t status_no_data = 0x800007D5;
inline constexpr std::uint32_t status_no_instance = 0x800007D1;
inline constexpr std::uint32_t status_no_object = 0xC0000BB8;
inline constexpr std::uint32_t status_no_counter = 0xC0000BB9;
inline constexpr std::uint32_t status_bad_counter_name = 0xC0000BC0;
// The counter status of a value that is not valid (PDH_CSTATUS_INVALID_DATA).
inline constexpr std::uint32_t status_invalid_data = 0xC0000BBA;

struct PerfError {
  std::string function;  // the PDH function that failed
  std::uint32_t status = 0;

  // "{function} failed with PDH status 0x{status as 8 upper-case hex digits}"
  std::string text() const;
};

class PerfQuery {
 public:
  virtual ~PerfQuery() = default;
  // Returns the counter's index for value().
  virtual std::expected<std::size_t, PerfError> add_counter(std::string_view english_path) = 0;
  // One collection of every counter added so far.
  virtual std::expected<void, PerfError> collect() = 0;
  // The counter's value at the last collection, not capped at 100; none when
  // it gave no valid value (a rate after the first collection, a vanished
  // instance).
  virtual std::optional<double> value(std::size_t counter) const = 0;
};

// A volume as a counter instance: `instance` goes between the parentheses of
// a "\LogicalDisk(...)" path, `name` is how lines name it.
struct PerfVolume {
  std::string instance;
  std::string name;
  friend bool operator==(const PerfVolume&, const PerfVolume&) = default;
};

class PerfCounters {
 public:
  virtual ~PerfCounters() = default;
  virtual std::expected<std::unique_ptr<PerfQuery>, PerfError> open_query() = 0;
  // The volume that holds `path` (which need not exist yet); none for paths
  // on volumes without counters (network shares, virtual file systems).
  virtual std::optional<PerfVolume> volume_of(const std::filesystem::path& path) const = 0;
};

// The machine's counters.
std::shared_ptr<PerfCounters> system_perf_counters();

// Counters read from a /proc-like tree (`stat` and `diskstats` under
// `proc_root`); disk rates are per the clock's steady time.
std::shared_ptr<PerfCounters> proc_perf_counters(std::filesystem::path proc_root,
                                                 std::shared_ptr<const Clock> clock);

}  // namespace qel_platform::perf
