// Where the scripted fake MCP server is, and how to hand it a script.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace qel_fakes::mcp_server {

// The built program.
std::filesystem::path program_path();

// The environment entry that gives the fake `script` (the format is in the
// README beside the fake's sources).
std::pair<std::string, std::string> script_env(const nlohmann::json& script);

}  // namespace qel_fakes::mcp_server
