#include "qel_platform/volumes.hpp"
#include "volumes_mountinfo.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace qel_platform {

namespace detail {

std::string unescape_octal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace detail

namespace {

// The fifth field of a mountinfo line is the mount point.
bool mount_point_of(const std::string& line, std::string& mount_point) {
  std::istringstream fields(line);
  std::string field;
  for (int i = 0; i < 5; ++i) {
    if (!(fields >> field)) return false;
  }
  mount_point = detail::unescape_octal(field);
  return true;
}

}  // namespace

std::expected<std::vector<MountedVolume>, std::error_code> mounted_volumes() {
  std::ifstream mountinfo("/proc/self/mountinfo");
  if (!mountinfo) return std::unexpected(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::vector<MountedVolume> volumes;
  std::string line;
  std::string mount_point;
  while (std::getline(mountinfo, line)) {
    if (!mount_point_of(line, mount_point)) continue;
    struct statvfs space {};
    if (::statvfs(mount_point.c_str(), &space) != 0) continue;
    const std::uint64_t unit = space.f_frsize ? space.f_frsize : space.f_bsize;
    volumes.push_back({mount_point, std::uint64_t{space.f_bfree} * unit, std::uint64_t{space.f_blocks} * unit});
  }
  return volumes;
}

}  // namespace qel_platform
