// Whether a host text from the profile names the machine the program runs on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace qel_exec_core::local_host {

using IpAddress = boost::asio::ip::address;

struct LocalHost {
  std::vector<IpAddress> addresses;      // in no particular order
  std::optional<std::string> host_name;  // lower case, without the domain
};

// This machine, asked afresh at every call.
LocalHost detect();

// Every address of every network interface; empty when the list cannot be read.
std::vector<IpAddress> addresses();

// An IP literal (brackets at the ends ignored) is local when it is loopback
// or one of the addresses; "localhost" is local; anything else goes by
// is_local_name. Callers lower-case the text first.
bool is_local_address(const LocalHost& host, std::string_view text);

// Exact, case-sensitive comparison with the host name, or of the first
// labels when not both names are dotted.
bool is_local_name(const LocalHost& host, std::string_view name);

}  // namespace qel_exec_core::local_host
