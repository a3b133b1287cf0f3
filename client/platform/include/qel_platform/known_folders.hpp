// Well-known per-user and per-machine folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qel_platform {

// The local application-data folder: $LOCALAPPDATA when set, else
// $XDG_DATA_HOME, else ~/.local/share. Empty when none of them can be found.
std::optional<std::filesystem::path> local_app_data();

// The machine-wide program-data folder: $PROGRAMDATA when set, else /var/lib.
std::filesystem::path program_data();

// Where the absolute paths given as examples in user texts begin, so that an
// example is a path of this system: a folder for data of one's own ("C:" on
// Windows, "/srv" on Linux), and the 1C server's folder of cluster data
// ("C:/Program Files/1cv8/srvinfo" on Windows; on Linux the home of the
// server's account usr1cv8).
std::string_view example_data_root();
std::string_view example_cluster_data();

}  // namespace qel_platform
