// Facts about the machine the program runs on.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace qel_platform {

// The operating system this program runs on, as the profile writes it:
// "windows" or "linux".
std::string_view os_type();

// The physical DNS host name as the OS reports it (not lower-cased or cut).
std::string computer_name();

// The name of the account this process runs as (its number when it has none).
std::string account_name();

// Every address of every network interface, as text (IPv4 dotted, IPv6 without
// zone), loopback included.
std::vector<std::string> interface_addresses();

// Current offset of the local time zone from UTC (local = UTC + offset).
std::chrono::seconds utc_offset();

// The offset of the local time zone that was or will be in force at
// `instant`, daylight-saving time included.
std::chrono::seconds utc_offset_at(std::chrono::sys_seconds instant);

}  // namespace qel_platform
