// A path as text for settings and logs: UTF-8, with U+FFFD in place of each
// sequence that is not valid text.
#pragma once

#include <filesystem>
#include <string>

namespace qel_exec_launcher::local_mcp_launcher {

std::string path_text(const std::filesystem::path& path);

}  // namespace qel_exec_launcher::local_mcp_launcher
