// Finding the cluster administration client of the newest 1C platform
// installed on this machine. Only folder listings and file attributes are
// read; nothing is started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/capabilities.hpp"

namespace qel_exec_launcher::autodetect {

// A version folder's name as numbers, "8.3.24.1467"; at least two pieces.
using PlatformVersion = std::vector<std::uint64_t>;

std::optional<PlatformVersion> parse_platform_version(std::string_view name);

// The program of the newest version folder under any root: in the folder's
// "bin" first, then in the folder itself. Equal versions keep the first found.
std::optional<std::filesystem::path> newest_platform_bin(std::span<const std::filesystem::path> roots,
                                                         std::string_view program);

// The folders that hold the platform's version folders: "1cv8" in the
// Windows program folders (ProgramFiles, then ProgramFiles(x86)), or, where
// those are not set, the architecture folders of /opt/1cv8.
std::vector<std::filesystem::path> platform_install_roots(const qel_exec_core::capabilities::EnvLookup& env);

// rac of the newest installed platform, as text.
std::optional<std::string> find_rac(
    const qel_exec_core::capabilities::EnvLookup& env = qel_exec_core::capabilities::process_environment());

}  // namespace qel_exec_launcher::autodetect
