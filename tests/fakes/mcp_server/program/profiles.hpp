// The servers the fake can pretend to be: their tool lists and the answers
// their tools give unless a script says otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_fake_mcp {

struct Profile {
  std::string id;          // "generic", "1c-rac", …
  nlohmann::json tools;    // the tools/list entries
  nlohmann::json replies;  // tool name → reply
  nlohmann::json health;   // the qel/health result
};

// Nothing for an id the fake does not know.
std::optional<Profile> profile_named(std::string_view id);
// The server id of a Python module of the catalogue ("qel_mcp_1c_rac" → "1c-rac").
std::optional<std::string> server_of_module(std::string_view module);

}  // namespace qel_fake_mcp
