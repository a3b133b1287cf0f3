// How a local MCP server's process ended, whether that was a crash, and
// the alert that reports one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_core::mcp_host::crash {

struct ExitRecord {
  // The exit status; a Windows status keeps its 32 bits, so exception
  // codes such as 0xC0000005 are negative.
  std::optional<std::int32_t> code;
  // The signal that ended the process; never on Windows.
  std::optional<std::int32_t> signal;
  friend bool operator==(const ExitRecord&, const ExitRecord&) = default;
};

// "0", "1", "0xC0000005" for a negative code, "signal 9", "unknown".
std::string exit_code_text(const ExitRecord& record);

// The name of a Windows exception status ("access violation", …); empty for any other text.
std::string exit_status_name(std::string_view exit_code_text);

// A quiet exit is code 0, a positive code before the handshake (a server
// that could not start), or an unknown end before the handshake.
bool is_crash(const ExitRecord& record, bool handshake_done);

// The alert "MCP adapter exited on its own", one fingerprint per server and exit code.
void report_crash(std::string_view adapter, std::string_view exit_code, const std::vector<std::string>& in_flight);

}  // namespace qel_exec_core::mcp_host::crash
