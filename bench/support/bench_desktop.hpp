// The built qel-desktop started for a benchmark on a data folder of its own,
// through its test bridge, and the time since a moment in milliseconds.
#pragma once

#include <chrono>
#include <filesystem>

#include "qel_platform/process.hpp"

namespace qel_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `program --test-bridge` with its local and machine-wide data under
// `folder`, no crash reports, its input and error stream closed.
inline qel_platform::process::SpawnOptions desktop_options(const std::filesystem::path& program,
                                                           const std::filesystem::path& folder) {
  qel_platform::process::SpawnOptions o;
  o.program = program;
  o.args = {"--test-bridge"};
  o.set_environment = {{"LOCALAPPDATA", (folder / "local").string()},
                       {"PROGRAMDATA", (folder / "programdata").string()},
                       {"QEL_SENTRY_DSN", ""}};
  o.stdin_mode = o.stderr_mode = qel_platform::process::Stdio::Null;
  return o;
}

}  // namespace qel_bench
