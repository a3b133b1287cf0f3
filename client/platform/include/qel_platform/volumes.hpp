// The machine's mounted volumes and their space.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A disk as the collector watches it: a mounted file system on a block
// device (on Windows a fixed or removable drive), with its space.
struct Disk {
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool removable = false;
  friend bool operator==(const Disk&, const Disk&) = default;
};

// The disks in mount order, one per mount point; `proc_root` and `sys_root`
// stand for /proc and /sys. File systems without a block device (proc,
// tmpfs, overlays) are not disks.
std::vector<Disk> list_disks(const std::filesystem::path& proc_root = "/proc",
                             const std::filesystem::path& sys_root = "/sys");

// Reads the disk's space again; a disk whose space cannot be read keeps
// its figures.
void refresh_space(Disk& disk);

// The label that names a volume in series keys and in counter instances:
// trailing '\' and '/' dropped, then trailing ':' ("root" when nothing is
// left), leading '\' and '/' skipped, and every '.', '/', ' ' and '\' of
// the rest written as '_'. None when the result is empty. Ill-formed UTF-8
// is taken with replacement characters.
std::optional<std::string> volume_label(std::string_view path);

// The mount point of the disk whose label is `label`, with the device
// numbers the kernel lists it under in diskstats.
struct LabelledDevice {
  std::string mount_point;
  unsigned major = 0;
  unsigned minor = 0;
};
std::optional<LabelledDevice> device_of_label(std::string_view label, const std::filesystem::path& proc_root = "/proc");

}  // namespace qel_platform
