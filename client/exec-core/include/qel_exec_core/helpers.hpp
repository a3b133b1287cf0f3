// Small stateless helpers that many parts of the executor core share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_exec_core {

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// Splits at the last ":"; the brackets of an IPv6 literal stay in the host.
// A missing or unreadable port gives `default_port`.
HostPort split_host_port(std::string_view address, std::uint16_t default_port);

// The offset of a time zone from UTC at a UTC instant: local = UTC + offset.
using ZoneOffsetAt = std::function<std::chrono::seconds(std::int64_t unix_seconds)>;

// The machine's own time zone, asked afresh at every instant.
ZoneOffsetAt machine_zone();

// "%Y-%m-%dT%H:%M:%S" in the zone, no fraction and no offset; nothing for an
// instant outside the years 0000 to 9999.
std::optional<std::string> format_local_time(std::int64_t unix_seconds, const ZoneOffsetAt& zone = machine_zone());

// The whole text as "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%d %H:%M:%S", read as a
// time of the zone: a time the clock shows twice gives the earlier instant,
// a time the clock skips gives nothing.
std::optional<std::int64_t> parse_local_time(std::string_view text, const ZoneOffsetAt& zone = machine_zone());

// The comparison form of a Windows path: trimmed, without trailing
// separators, back slashes only, lower case.
std::string normalize_path_slashes(std::string_view path);

// Trimmed, forward slashes only, without trailing slashes; case kept.
std::string forward_slash_path(std::string_view path);

// A copy of the member's text when the value is an object whose member is a
// JSON string; nothing otherwise.
std::optional<std::string> json_text_field(const nlohmann::json& value, std::string_view key);

// Whether a mount point of a server holds data: on a Linux server (system
// drive "/") any absolute mount point but the system's own trees; on a
// Windows server a drive such as "D:".
bool is_data_mount_point(std::string_view system_drive, std::string_view mount_point);

}  // namespace qel_exec_core
