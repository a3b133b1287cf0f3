/*
 * Picks a disk from a JSON list by its mountpoint and free space. usable turns an entry into a
 * Disk or drops it, and better ranks two such disks; the public functions return the original JSON
 * entry, not the Disk. A system_drive of "/" selects the Unix mount rules, and other values select
 * drive letters.
 */
#include <array>
#include <cstdint>

#include "qel_executor/commands/techlog_dir.hpp"

namespace qel_executor::commands::techlog_dir {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kGoodFreeBytes = 10'000'000'000;

struct Disk {
  std::string mountpoint;
  std::uint64_t free_bytes = 0;
};

// Accepts integers stored as signed or unsigned; negative numbers, fractions and other types give
// nullopt.
std::optional<std::uint64_t> non_negative(const Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Below one of these the mountpoint is the system's, not data.
bool is_system_mount(std::string_view mountpoint) {
  for (std::string_view system : {"/boot", "/dev", "/proc", "/sys", "/run"}) {
    // The character after the prefix must be a slash, so "/dev/shm" is a system mount and
    // "/devices" is not. Equality is tested first, so that index is within the text.
    if (mountpoint == system || (mountpoint.starts_with(system) && mountpoint[system.size()] == '/')) return true;
  }
  return false;
}

bool is_data_mount(std::string_view system_drive, std::string_view mountpoint) {
  if (system_drive == "/") return mountpoint.starts_with('/') && !is_system_mount(mountpoint);
  const char c = mountpoint.empty() ? '\0' : mountpoint[0];
  // Exactly a letter and a colon: "D:" matches, "D:\" does not.
  return mountpoint.size() == 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && mountpoint[1] == ':';
}

std::optional<Disk> usable(std::string_view system_drive, const Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  if (system_drive == "/") {
    const auto read_only = entry.find("read_only");
    // Under "/" an entry must say outright that it is writable; a missing or non-boolean flag
    // drops it.
    if (read_only == entry.end() || !read_only->is_boolean() || read_only->get<bool>()) return std::nullopt;
  }
  const auto free = entry.find("free_bytes");
  const auto mount = entry.find("mountpoint");
  if (free == entry.end() || mount == entry.end() || !mount->is_string()) return std::nullopt;
  const auto bytes = non_negative(*free);
  if (!bytes) return std::nullopt;
  // total_bytes may be absent, but a malformed value discredits the whole entry.
  if (const auto total = entry.find("total_bytes"); total != entry.end() && !non_negative(*total)) return std::nullopt;
  if (*bytes == 0 || !is_data_mount(system_drive, mount->get_ref<const std::string&>())) return std::nullopt;
  return Disk{mount->get<std::string>(), *bytes};
}

bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_good(std::string_view system_drive, const Disk& disk) {
  // Free space as the series count it: whole MiB.
  const std::uint64_t free = disk.free_bytes / kMiB * kMiB;
  return !same_ascii_nocase(disk.mountpoint, system_drive) && free >= kGoodFreeBytes;
}

// A good disk beats a larger one that is not: with system drive C:, a D: with 20 GB free wins over
// C: with 500 GB. If neither is good, more free bytes win, then the smaller mountpoint. Full ties
// return false, so the current disk stays.
bool better(std::string_view system_drive, const Disk& candidate, const Disk& current) {
  const bool good = is_good(system_drive, candidate);
  if (good != is_good(system_drive, current)) return good;
  if (candidate.free_bytes != current.free_bytes) return candidate.free_bytes > current.free_bytes;
  return candidate.mountpoint < current.mountpoint;
}

}  // namespace

std::optional<Value> first_usable_disk(std::string_view system_drive, const Value& disks) {
  if (!disks.is_array()) return std::nullopt;
  for (const auto& entry : disks) {
    if (usable(system_drive, entry)) return entry;
  }
  return std::nullopt;
}

std::optional<Value> best_disk(std::string_view system_drive, const Value& first, const Value& disks) {
  // An unusable first entry ends the search with nullopt, even if the list holds usable disks.
  auto chosen_disk = usable(system_drive, first);
  if (!chosen_disk) return std::nullopt;
  Value chosen = first;
  if (!disks.is_array()) return chosen;
  for (const auto& entry : disks) {
    const auto candidate = usable(system_drive, entry);
    if (candidate && better(system_drive, *candidate, *chosen_disk)) {
      chosen_disk = candidate;
      chosen = entry;
    }
  }
  return chosen;
}

}  // namespace qel_executor::commands::techlog_dir
