// Well-known per-user and per-machine folders.
#pragma once

#include <filesystem>
#include <optional>

namespace qel_platform {

// The local application-data folder: $LOCALAPPDATA when set, else
// $XDG_DATA_HOME, else ~/.local/share. Empty when none of them can be found.
std::optional<std::filesystem::path> local_app_data();

// The machine-wide program-data folder: $PROGRAMDATA when set, else /var/lib.
std::filesystem::path program_data();

}  // namespace qel_platform
