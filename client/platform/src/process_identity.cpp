// A process named by its id and its start time (clock ticks since boot, from
// /proc/<pid>/stat), so that an id the system hands out again is told apart.
#include <unistd.h>

#include <charconv>
#include <sstream>

#include "qel_platform/process.hpp"
#include "posix_io.hpp"

namespace qel_platform::process {
namespace {

// The 22nd field of the stat line; the name (2nd) may hold blanks and
// parentheses, so the count starts after its last ')'.
std::optional<std::uint64_t> process_identity_start_ticks(std::uint64_t pid) {
  const auto read = posix::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 0; i < 19; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

std::optional<std::uint64_t> process_identity_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string current_process_identity() {
  const std::uint64_t pid = current_process_id();
  return std::to_string(pid) + "-" + std::to_string(process_identity_start_ticks(pid).value_or(0));
}

bool process_identity_running(std::string_view identity) {
  const auto dash = identity.find('-');
  if (dash == std::string_view::npos) return false;
  const auto pid = process_identity_number(identity.substr(0, dash));
  const auto ticks = process_identity_number(identity.substr(dash + 1));
  if (!pid || !ticks) return false;
  const auto now = process_identity_start_ticks(*pid);
  return now && *now == *ticks;
}

}  // namespace qel_platform::process
