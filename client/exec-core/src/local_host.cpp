#include "qel_exec_core/local_host.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"
#include "qel_platform/host.hpp"

namespace qel_exec_core::local_host {

namespace {

std::string_view strip_brackets(std::string_view text) {
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  return text;
}

// The standard text forms only: a zone index ("fe80::1%eth0") makes the text
// a name, not an address.
std::optional<IpAddress> parse_address(std::string_view text) {
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  const IpAddress address = boost::asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address;
}

std::string_view first_label(std::string_view name) { return name.substr(0, name.find('.')); }

// Windows reports the physical DNS host name as the bare label; a Linux
// host name may carry its domain, which is cut the same way.
std::optional<std::string> host_label(std::string_view computer_name) {
  if (!qel_base::unicode::is_valid_utf8(computer_name)) return std::nullopt;
  const std::string lower = qel_base::unicode::to_lower(first_label(qel_base::unicode::trim(computer_name)));
  if (lower.empty()) return std::nullopt;
  return lower;
}

bool is_loopback(const IpAddress& address) {
  return address.is_v4() ? (address.to_v4().to_uint() >> 24) == 127 : address.to_v6().is_loopback();
}

}  // namespace

LocalHost detect() {
  return LocalHost{.addresses = addresses(), .host_name = host_label(qel_platform::computer_name())};
}

std::vector<IpAddress> addresses() {
  std::vector<IpAddress> out;
  for (const std::string& text : qel_platform::interface_addresses()) {
    if (auto address = parse_address(text)) out.push_back(*address);
  }
  return out;
}

bool is_local_address(const LocalHost& host, std::string_view text) {
  if (const auto address = parse_address(strip_brackets(text))) {
    return is_loopback(*address) || std::ranges::find(host.addresses, *address) != host.addresses.end();
  }
  if (text == "localhost") return true;
  return is_local_name(host, text);
}

bool is_local_name(const LocalHost& host, std::string_view name) {
  if (!host.host_name) return false;
  const std::string_view own = *host.host_name;
  if (name == own) return true;
  const auto dotted = [](std::string_view text) { return text.find('.') != std::string_view::npos; };
  if (dotted(own) && dotted(name)) return false;
  return first_label(own) == first_label(name);
}

}  // namespace qel_exec_core::local_host
