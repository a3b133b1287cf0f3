#include "qel_exec_core/mcp_host/crash.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::crash {

std::string exit_code_text(const ExitRecord& record) {
  if (record.code && *record.code >= 0) return std::to_string(*record.code);
  if (record.code) return fmt::format("0x{:08X}", static_cast<std::uint32_t>(*record.code));
  if (record.signal) return fmt::format("signal {}", *record.signal);
  return "unknown";
}

std::string exit_status_name(std::string_view exit_code_text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> names{{
      {"0xC0000005", "access violation"},
      {"0xC00000FD", "stack overflow"},
      {"0xC0000409", "stack buffer overrun / fail fast"},
      {"0xC0000135", "DLL not found"},
      {"0xC0000139", "entry point not found"},
      {"0xC000001D", "illegal instruction"},
      {"0xC0000094", "integer divide by zero"},
      {"0xC0000017", "out of memory"},
      {"0xC000013A", "terminated by Ctrl+C"},
  }};
  for (const auto& [code, name] : names) {
    if (code == exit_code_text) return std::string(name);
  }
  return {};
}

bool is_crash(const ExitRecord& record, bool handshake_done) {
  if (record.code) return *record.code < 0 || (*record.code != 0 && handshake_done);
  return record.signal.has_value() || handshake_done;
}

void report_crash(std::string_view adapter, std::string_view exit_code, const std::vector<std::string>& in_flight) {
  qel_observability::error("qel::alert", "MCP adapter exited on its own",
                           {{"tags.fingerprint", fmt::format("adapter crash: {} {}", adapter, exit_code)},
                            {"tags.adapter", adapter},
                            {"adapter", adapter},
                            {"exit_code", exit_code},
                            {"exit_reason", exit_status_name(exit_code)},
                            {"in_flight", fmt::format("{}", fmt::join(in_flight, ", "))}});
}

}  // namespace qel_exec_core::mcp_host::crash
