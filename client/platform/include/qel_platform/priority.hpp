// Background priority of the current process: lower CPU and disk priority so
// that background work yields to the 1C server and the user.
#pragma once

#include <expected>
#include <string>

namespace qel_platform {

struct PriorityError {
  // Says which settings were applied before the one that was refused.
  std::string message;
};

// Lowers the scheduling and I/O priority of the current process; what was
// applied before a refusal stays applied. On success the text names what was
// applied. Call it before the process starts threads: on Linux both settings
// belong to the calling thread and are inherited by threads created later.
std::expected<std::string, PriorityError> lower_current_process_priority();

// The light form for programs that share the machine but are not idle work:
// the CPU priority only, one step below normal. The same rule about threads
// applies.
std::expected<std::string, PriorityError> lower_current_process_cpu_priority();

}  // namespace qel_platform
