// Processor time: of a server process by its id, and of the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qel_exec_history::ops_history {

// User plus kernel time used so far; none when the process is not there.
std::optional<std::chrono::nanoseconds> process_cpu_time(std::uint32_t pid);
std::optional<std::chrono::nanoseconds> thread_cpu_time();
std::int64_t whole_ms(std::chrono::nanoseconds duration);

}  // namespace qel_exec_history::ops_history
