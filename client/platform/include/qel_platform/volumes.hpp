// The machine's mounted volumes and their space.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qel_platform {

struct MountedVolume {
  std::filesystem::path mount_point;  // absolute and canonical
  std::uint64_t free_bytes = 0;       // all free bytes, not the caller's quota
  std::uint64_t total_bytes = 0;
};

// In mount order, so a later entry for the same mount point is the one that
// is visible. Volumes whose space cannot be read are left out.
std::expected<std::vector<MountedVolume>, std::error_code> mounted_volumes();

}  // namespace qel_platform
