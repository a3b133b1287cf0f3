// The setup tools of the fake "1d-er": answers computed from the 1C server
// it plays in a test folder, and the writes they make there.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qel_fake_mcp::setup_tools {

// The reply (`structured` or `error`) for a tool of this set; none when the
// tool is not one of them or, for `find_1c_paths` and `system_metrics`,
// when the script names no test folder (the canned answer stays).
std::optional<nlohmann::json> reply(const std::string& tool, const nlohmann::json& arguments, const nlohmann::json& script);

}  // namespace qel_fake_mcp::setup_tools
