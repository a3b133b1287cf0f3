/*
 * Creates directories and sets descriptor permissions so that the members of one group share them.
 * If the group does not exist on the machine, access stays with the owner alone.
 */
#include "qel_platform/machine_scope.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "posix_io.hpp"
#include "qel_platform/host.hpp"

namespace qel_platform::machine_scope {
namespace {

std::optional<gid_t> shared_group() {
  const std::string name(kGroup);
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  // ERANGE: the group has more members than the buffer holds.
  while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}


}  // namespace

std::expected<void, std::error_code> create_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  // A bare relative name has no parent to create. Missing parents get default permissions; the
  // group is set on the last directory only.
  if (!dir.parent_path().empty()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  // Mode 0700 keeps others out until the group is in place. An existing directory is accepted with
  // its owner and mode unchanged.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(posix::last_error());
  }
  const auto group = shared_group();
  if (!group) return {};
  // chmod after chown: the set-group-id bit is cleared by a change of group.
  if (::chown(dir.c_str(), static_cast<uid_t>(-1), *group) != 0 || ::chmod(dir.c_str(), 02770) != 0) {
    // A folder left behind as ours alone would lock the group out for good.
    const auto error = posix::last_error();
    ::rmdir(dir.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::expected<void, std::error_code> share_descriptor(int fd) {
  const auto group = shared_group();
  if (!group) return ::fchmod(fd, 0600) == 0 ? std::expected<void, std::error_code>{} : std::unexpected(posix::last_error());
  // The group changes before the mode widens, so the previous group never gets access through
  // 0660. A uid of -1 keeps the owner.
  if (::fchown(fd, static_cast<uid_t>(-1), *group) != 0 || ::fchmod(fd, 0660) != 0) {
    return std::unexpected(posix::last_error());
  }
  return {};
}

std::string denied_hint() {
  return fmt::format(
      "the machine's secrets are shared by the members of the group `{0}` and this account ({1}) is not one; "
      "an administrator adds it with `usermod -aG {0} {1}`, then the account signs in again",
      kGroup, account_name());
}

}  // namespace qel_platform::machine_scope
