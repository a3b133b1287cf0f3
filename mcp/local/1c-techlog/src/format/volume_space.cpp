/*
 * Finds the free and total bytes of the volume holding a path. `volume_space` resolves the path on
 * disk, lists the mounted volumes and leaves the choice to `volume_for_path`, which touches no
 * disk and compares path components. Failures of each step come back as `IoError`.
 */
#include "format/volume_space.hpp"

#include <fmt/format.h>

#include "format/utf8_prefix.hpp"

namespace qel_techlog_server::format::stream {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtendedPrefix = R"(\\?\)";

// Components without the empty one that a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool is_leading_part(const std::vector<fs::path>& prefix, const std::vector<fs::path>& path) {
  // Whole components are compared, so `/data` does not lead `/database`. A mount point without
  // components matches nothing.
  if (prefix.empty() || prefix.size() > path.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Turns `\\?\C:\logs` into `C:\logs`, since the prefix would otherwise take part in the comparison
// with the mount points.
fs::path without_extended_prefix(const fs::path& path) {
  const std::string text = path.string();
  if (valid_utf8(text) && text.starts_with(kExtendedPrefix)) return fs::path(text.substr(kExtendedPrefix.size()));
  return path;
}

}  // namespace

std::expected<VolumeSpace, IoError> volume_for_path(const fs::path& canonical,
                                                    const std::vector<qel_platform::MountedVolume>& volumes) {
  const auto parts = components(canonical);
  const qel_platform::MountedVolume* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& volume : volumes) {
    const auto mount = components(volume.mount_point);
    // With `/` and `/data` mounted, `/data/logs` matches both, by one and by two components, and
    // `/data` is taken.
    if (is_leading_part(mount, parts) && mount.size() >= best_length) {
      best = &volume;
      best_length = mount.size();
    }
  }
  if (best == nullptr) {
    return std::unexpected(IoError{std::make_error_code(std::errc::no_such_file_or_directory),
                                   fmt::format("том для {} не найден", canonical.string())});
  }
  return VolumeSpace{best->free_bytes, best->total_bytes};
}

std::expected<VolumeSpace, IoError> volume_space(const fs::path& path) {
  std::error_code ec;
  const auto absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  // Needs an existing path and follows symbolic links, so the volume found is that of the target.
  const auto canonical = fs::canonical(absolute, ec);
  if (ec) return std::unexpected(IoError::from(ec));
  auto volumes = qel_platform::mounted_volumes();
  if (!volumes) return std::unexpected(IoError::from(volumes.error()));
  return volume_for_path(without_extended_prefix(canonical), *volumes);
}

}  // namespace qel_techlog_server::format::stream
