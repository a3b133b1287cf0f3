/*
 * Lowers the caller's own priority, either for processor and I/O together or for the processor
 * alone. Success returns a short description of what was applied, failure the system's error text.
 */
#include "qel_platform/priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qel_platform {
namespace {

// From linux/ioprio.h, which glibc does not wrap.
constexpr int ioprio_who_process = 1;
constexpr int ioprio_class_idle = 3;
constexpr int ioprio_class_shift = 13;
constexpr int lowest_nice = 19;
// What the usual mapping of "below normal" onto nice levels gives.
constexpr int below_normal_nice = 10;

std::string os_error_text(const char* call, int err) {
  return fmt::format("{} failed: {} (os error {})", call, std::strerror(err), err);
}

}  // namespace

std::expected<std::string, PriorityError> lower_current_process_priority() {
  // Id 0 means the caller. Linux keeps nice and I/O priority per thread, and threads started
  // afterwards inherit them.
  if (::setpriority(PRIO_PROCESS, 0, lowest_nice) != 0) {
    return std::unexpected(PriorityError{os_error_text("setpriority(PRIO_PROCESS, 19)", errno)});
  }
  // The idle class has no levels, so the low bits stay 0: 3 << 13 = 24576.
  const int idle = ioprio_class_idle << ioprio_class_shift;
  if (::syscall(SYS_ioprio_set, ioprio_who_process, 0, idle) != 0) {
    // The nice level is not taken back here, so the error says it is in force.
    return std::unexpected(PriorityError{"cpu nice 19 applied, io priority failed: " +
                                         os_error_text("ioprio_set(IOPRIO_CLASS_IDLE)", errno)});
  }
  return "linux nice 19 (cpu), io class idle; working set untouched";
}

std::expected<std::string, PriorityError> lower_current_process_cpu_priority() {
  if (::setpriority(PRIO_PROCESS, 0, below_normal_nice) != 0) {
    return std::unexpected(PriorityError{os_error_text("setpriority(PRIO_PROCESS, 10)", errno)});
  }
  return "linux nice 10 (cpu)";
}

}  // namespace qel_platform
