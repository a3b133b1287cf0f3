// Free and total bytes of the volume that holds a path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include <qel_platform/volumes.hpp>

#include "format/io_error.hpp"

namespace qel_techlog_server::format::stream {

struct VolumeSpace {
  std::uint64_t free_bytes = 0;  // all free bytes of the volume, not the caller's quota
  std::uint64_t total_bytes = 0;
};

std::expected<VolumeSpace, IoError> volume_space(const std::filesystem::path& path);

// The volume whose mount point is the longest leading part of an absolute,
// canonical path (a later volume wins a tie).
std::expected<VolumeSpace, IoError> volume_for_path(const std::filesystem::path& canonical,
                                                    const std::vector<qel_platform::MountedVolume>& volumes);

}  // namespace qel_techlog_server::format::stream
