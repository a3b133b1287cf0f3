// The disks of the collector: mounts whose device numbers belong to a block
// device the kernel keeps I/O statistics for.
#include <sys/statvfs.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "qel_base/unicode.hpp"
#include "qel_platform/volumes.hpp"
#include "volumes_mountinfo.hpp"

namespace qel_platform {
namespace {

namespace fs = std::filesystem;

struct MountLine {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;
};

// Third field "major:minor", fifth the mount point.
std::vector<MountLine> read_mounts(const fs::path& proc_root) {
  std::ifstream in(proc_root / "self" / "mountinfo");
  std::vector<MountLine> mounts;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
    MountLine mount;
    char colon = 0;
    std::istringstream numbers(device);
    if (!(numbers >> mount.major >> colon >> mount.minor) || colon != ':') continue;
    mount.mount_point = detail::unescape_octal(mount_point);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::set<std::pair<unsigned, unsigned>> block_devices(const fs::path& proc_root) {
  std::ifstream in(proc_root / "diskstats");
  std::set<std::pair<unsigned, unsigned>> devices;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    unsigned major = 0, minor = 0;
    if (fields >> major >> minor) devices.emplace(major, minor);
  }
  return devices;
}

bool is_removable(const fs::path& sys_root, unsigned major, unsigned minor) {
  const auto device = sys_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  // A partition's flag is its whole disk's.
  for (const auto& file : {device / "removable", device / ".." / "removable"}) {
    std::ifstream in(file);
    int flag = 0;
    if (in >> flag) return flag != 0;
  }
  return false;
}

std::vector<MountLine> disk_mounts(const fs::path& proc_root) {
  const auto devices = block_devices(proc_root);
  std::vector<MountLine> disks;
  for (auto& mount : read_mounts(proc_root)) {
    if (mount.major == 0 || !devices.contains({mount.major, mount.minor})) continue;
    // A later mount on the same point hides the earlier one.
    std::erase_if(disks, [&](const MountLine& d) { return d.mount_point == mount.mount_point; });
    disks.push_back(std::move(mount));
  }
  return disks;
}

}  // namespace

std::vector<Disk> list_disks(const fs::path& proc_root, const fs::path& sys_root) {
  std::vector<Disk> disks;
  for (const auto& mount : disk_mounts(proc_root)) {
    Disk disk{mount.mount_point, 0, 0, is_removable(sys_root, mount.major, mount.minor)};
    refresh_space(disk);
    disks.push_back(std::move(disk));
  }
  return disks;
}

void refresh_space(Disk& disk) {
  struct statvfs space {};
  if (::statvfs(disk.mount_point.c_str(), &space) != 0) return;
  const std::uint64_t unit = space.f_frsize ? space.f_frsize : space.f_bsize;
  disk.total_bytes = std::uint64_t{space.f_blocks} * unit;
  disk.available_bytes = std::uint64_t{space.f_bavail} * unit;
}

std::optional<std::string> volume_label(std::string_view path) {
  std::string text;
  for (std::size_t at = 0; at < path.size();) {
    const auto decoded = qel_base::unicode::decode_at(path, at);
    qel_base::unicode::append_utf8(text, decoded.code_point);
    at += decoded.length;
  }
  std::string_view rest = text;
  while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
  if (rest.empty()) return "root";
  while (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
  if (rest.empty()) return "root";
  while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
  std::string label;
  for (const char c : rest) label.push_back(c == '.' || c == '/' || c == ' ' || c == '\\' ? '_' : c);
  if (label.empty()) return std::nullopt;
  return label;
}

std::optional<LabelledDevice> device_of_label(std::string_view label, const fs::path& proc_root) {
  for (const auto& mount : disk_mounts(proc_root)) {
    if (volume_label(mount.mount_point) == label) return LabelledDevice{mount.mount_point, mount.major, mount.minor};
  }
  return std::nullopt;
}

}  // namespace qel_platform
