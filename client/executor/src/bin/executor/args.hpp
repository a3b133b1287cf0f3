// The command line of qel-executor: what a run is asked to do.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_executor::main {

struct Skeleton {};
struct Collector {
  std::optional<std::filesystem::path> program_dir;
};
struct Help {};
struct Version {};
struct UsageError {
  std::string text;
};
using ExecutorCommand = std::variant<Skeleton, Collector, Help, Version, UsageError>;

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStalled = 3;

// The six lines printed by --help and after a usage error.
std::string_view usage_text();

// The arguments after the program name; the first help or version request,
// or the first argument not understood, ends the reading.
ExecutorCommand parse_command_line(const std::vector<std::string>& args);

// What standard error receives for a usage error.
std::string usage_error_output(const UsageError& error);

}  // namespace qel_executor::main
