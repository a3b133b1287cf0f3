// The collector program's watchdog: a thread that ends the process with exit
// code 3 when the collector loop's progress mark has not moved for more than
// 30 minutes, so that the scheduler starts a fresh process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace qel_executor::collector::watchdog {

inline constexpr std::chrono::seconds kWakePeriod{60};
inline constexpr std::uint64_t kSkipGapSeconds = 120;
inline constexpr std::uint64_t kStallLimitSeconds = 1800;
inline constexpr std::chrono::seconds kFlushLimit{5};
inline constexpr int kStallExitCode = 3;

enum class Verdict { Watch, Skip, Exit };

struct RoundResult {
  Verdict verdict = Verdict::Watch;
  std::uint64_t stall = 0;
};

// One round from the readings around its sleep and the mark: a gap of more
// than kSkipGapSeconds across the sleep means the machine was suspended.
RoundResult judge_round(std::optional<std::uint64_t> first, std::uint64_t second, std::uint64_t mark);

// What the loop touches of the world, so that a test can drive it.
struct WatchEnvironment {
  std::function<void()> sleep;                       // one wake period
  std::function<std::optional<std::uint64_t>()> reading;
  std::function<std::uint64_t()> mark;
  std::function<bool()> flush;                       // true when done within the limit
  std::function<void(int)> terminate;                // does not return in the program
};

// Watches until a round says Exit, then logs, flushes and terminates.
void watch(const WatchEnvironment& environment);

// Starts the detached thread with the program's environment; `flush` is the
// program's bounded flush of its log. Never fails towards the caller.
void spawn_watchdog(std::function<bool(std::chrono::milliseconds)> flush);

}  // namespace qel_executor::collector::watchdog
