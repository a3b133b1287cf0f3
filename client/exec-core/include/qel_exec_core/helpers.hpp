// Small stateless helpers that many parts of the executor core share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_exec_core {

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// Splits at the last ":"; the brackets of an IPv6 literal stay in the host.
// A missing or unreadable port gives `default_port`.
HostPort split_host_port(std::string_view address, std::uint16_t default_port);

}  // namespace qel_exec_core
