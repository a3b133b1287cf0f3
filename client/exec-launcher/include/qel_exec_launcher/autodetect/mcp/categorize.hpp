// Turning a failed initialize or call of a probe into a categorized
// failure, from the host's error or the error body the server sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_exec_core/mcp_host/error.hpp"
#include "qel_exec_launcher/autodetect/failure.hpp"

namespace qel_exec_launcher::autodetect::mcp {

// `operation` is "initialize" or the name of the request. The server's
// words come masked by the host of the probe.
ProbeError categorize_probe_error(std::string_view mcp_id, std::string_view operation,
                                  const qel_exec_core::mcp_host::McpError& error);

struct MissingSetting {
  std::string key;  // "qel_config.<setting>"
  bool credential = false;
  friend bool operator==(const MissingSetting&, const MissingSetting&) = default;
};

// What the technical details of an error body say is missing.
std::optional<MissingSetting> missing_setting(const std::optional<nlohmann::json>& technical_details);

// The Russian label of a setting key; an unknown key is its own label.
std::string setting_label(std::string_view key);

}  // namespace qel_exec_launcher::autodetect::mcp
