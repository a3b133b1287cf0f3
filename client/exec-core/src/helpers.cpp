/*
 * Small parsing and checking helpers without state: splitting an address into host and port,
 * reading a text member of a JSON object, and telling whether a mount point can hold data.
 */
#include "qel_exec_core/helpers.hpp"

#include <array>

namespace qel_exec_core {

namespace {

// Decimal 0..65535 with an optional leading "+", nothing else.
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value small enough that the next multiplication cannot
    // overflow, however long the text is.
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The trees a Linux server keeps for itself, never for data.
constexpr std::array<std::string_view, 5> system_trees = {"/boot", "/dev", "/proc", "/sys", "/run"};

bool in_system_tree(std::string_view mount_point) {
  for (const auto tree : system_trees) {
    if (mount_point == tree) return true;
    // The slash after the prefix is required, so "/dev/shm" is in a system tree but "/devices" is
    // not.
    if (mount_point.starts_with(tree) && mount_point.size() > tree.size() && mount_point[tree.size()] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace

HostPort split_host_port(std::string_view address, std::uint16_t default_port) {
  // The text after the last colon is the port. "db:5433" gives port 5433, while "db:abc" still
  // gives host "db", with the default port.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return {std::string(address), default_port};
  HostPort result{std::string(address.substr(0, colon)), default_port};
  std::uint16_t port = 0;
  if (parse_port(address.substr(colon + 1), port)) result.port = port;
  return result;
}

std::optional<std::string> json_text_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_data_mount_point(std::string_view system_drive, std::string_view mount_point) {
  // A system drive of "/" selects the Linux rule. Otherwise only a bare drive such as "D:" passes,
  // and "D:\" does not.
  if (system_drive == "/") return mount_point.starts_with('/') && !in_system_tree(mount_point);
  return mount_point.size() == 2 && is_ascii_letter(mount_point[0]) && mount_point[1] == ':';
}

}  // namespace qel_exec_core
