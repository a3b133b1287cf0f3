/*
 * Formats counter errors and supplies the counters that read the real /proc with the system clock.
 */
#include "qel_platform/perf_counters.hpp"

#include <fmt/format.h>

namespace qel_platform::perf {

std::string PerfError::text() const { return fmt::format("{} failed with PDH status 0x{:08X}", function, status); }

std::shared_ptr<PerfCounters> system_perf_counters() { return proc_perf_counters("/proc", system_clock()); }

}  // namespace qel_platform::perf
