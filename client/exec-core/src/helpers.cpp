#include "qel_exec_core/helpers.hpp"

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
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

HostPort split_host_port(std::string_view address, std::uint16_t default_port) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return {std::string(address), default_port};
  HostPort result{std::string(address.substr(0, colon)), default_port};
  std::uint16_t port = 0;
  if (parse_port(address.substr(colon + 1), port)) result.port = port;
  return result;
}

}  // namespace qel_exec_core
