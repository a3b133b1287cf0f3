// The optional capabilities of the machine, each detected or not: the 1C
// programs and git found here, the remote-administration ports of the 1C
// server host, and the collector's scheduled task.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/capabilities.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_core::capabilities {

// The nine capabilities in the order they are examined.
inline constexpr std::array<std::string_view, 9> kCapabilityNames = {
    "designer", "edt", "com_connector", "rac", "ras", "ssh_linux", "winrm", "git_for_metadata", "continuous_collection"};

inline constexpr std::chrono::milliseconds kProbeTimeout{1500};

struct DetectionContext {
  std::optional<std::string> server_host;
  std::optional<std::string> dump_root;
  bool collector_installed = false;
};

// Whether each capability of kCapabilityNames was found, in that order.
using Detection = std::array<bool, kCapabilityNames.size()>;

// The host of a cluster address: the text before its first colon when what
// follows is a port (0..65535, an optional "+", leading zeros allowed),
// else the whole text.
std::string host_of_cluster_address(std::string_view address);

// Whether a TCP connection to the port opened within the timeout, the
// resolution included; never fails. An absent or empty host is false.
boost::asio::awaitable<bool> probe_tcp(std::optional<std::string> host, std::uint16_t port, qel_exec_proto::Timer& timer,
                                       std::chrono::milliseconds timeout = kProbeTimeout);

// The searches and the probes one after the other.
boost::asio::awaitable<Detection> detect(DetectionContext context, std::string search_path, EnvLookup env,
                                         qel_exec_proto::Timer& timer);

}  // namespace qel_exec_core::capabilities
