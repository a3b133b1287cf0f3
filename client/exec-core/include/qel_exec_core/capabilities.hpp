// Whether the 1C tools are present on this machine: the platform's client,
// its cluster tools, 1C:EDT and git. Each test looks along the search path
// first, then walks the folders where the tool installs itself; every place
// that cannot be examined counts as not holding the tool.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_core::capabilities {

// The value of an environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// This process's environment.
EnvLookup process_environment();

// The depth of a tree walk: the root and three levels below it.
inline constexpr int kTreeDepth = 4;

// Base names with the machine's program suffix appended.
std::vector<std::string> program_names(std::span<const std::string_view> base_names);

// The search path is split at the platform's separator (":" on Linux, ";"
// on Windows) and its empty entries skipped.
bool path_has_program(std::string_view search_path, std::span<const std::string> names);

// Where the 1C platform installs itself on this machine: /opt/1cv8,
// /usr/bin and /usr/local/bin on Linux; "1cv8" in the program folders on
// Windows.
std::vector<std::filesystem::path> onec_program_roots();

// Depth first: every name in a folder before any of its subfolders.
bool tree_has_program(const std::filesystem::path& folder, std::span<const std::string> names, int depth);

// One of `names` on the search path, else under one of `roots` (walked to kTreeDepth).
bool find_installed(std::string_view search_path, std::span<const std::string> names,
                    std::span<const std::filesystem::path> roots);

bool find_1cv8(std::string_view search_path,
               const std::vector<std::filesystem::path>& roots = onec_program_roots());
// `base_names` such as "rac" and "ras".
bool find_1cv8_tool(std::string_view search_path, std::span<const std::string_view> base_names,
                    const std::vector<std::filesystem::path>& roots = onec_program_roots());
bool find_edt(std::string_view search_path, const EnvLookup& env = process_environment());
// git on the search path and the folder a git working copy.
bool find_git(std::string_view search_path, const std::optional<std::string>& folder);

}  // namespace qel_exec_core::capabilities
