/*
 * Measures CPU time of a process through /proc and of the calling thread through its clock, with
 * nullopt when a reading fails.
 */
#include "qel_exec_history/ops_history/cpu.hpp"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qel_exec_history::ops_history {

// Sums user and system time of the process; a process that has ended has no stat file and gives
// nullopt.
std::optional<std::chrono::nanoseconds> process_cpu_time(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields resume after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt (fields 3 to 13)
  std::uint64_t utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  // Converts ticks to nanoseconds: at 100 ticks per second one tick is 10,000,000 ns, so 250 ticks
  // make 2.5 s.
  return std::chrono::nanoseconds((utime + stime) * (1'000'000'000ULL / static_cast<std::uint64_t>(ticks)));
}

std::optional<std::chrono::nanoseconds> thread_cpu_time() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return std::nullopt;
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Cuts off the fraction instead of rounding: 1,999,999 ns gives 1.
std::int64_t whole_ms(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace qel_exec_history::ops_history
