// Starting the desktop's helpers for folders and web addresses: by absolute
// path, detached, so that the program neither waits for them nor keeps them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qel_web_view {

// The opener of folders and web addresses of this desktop.
std::filesystem::path system_opener();

// Only http and https addresses leave the window.
bool is_web_address(std::string_view url);

// Starts the program (an absolute path) in its own session and returns at
// once; the started program is not waited for.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

}  // namespace qel_web_view
