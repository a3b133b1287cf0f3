/*
 * Chooses data directories, with environment variables taking precedence over the account database
 * and fixed defaults. The per-user lookup can come back empty, while the machine-wide one has a
 * fixed fallback.
 */
#include "qel_platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qel_platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset, so the next source is tried.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_path("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed size to suggest.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // A missing account is not an error for getpwuid_r: it returns 0 and leaves result null.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || *result->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto p = env_path("LOCALAPPDATA")) return p;
  if (auto p = env_path("XDG_DATA_HOME")) return p;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path program_data() {
  if (auto p = env_path("PROGRAMDATA")) return *p;
  return "/var/lib";
}

std::string_view example_data_root() { return "/srv"; }

std::string_view example_cluster_data() { return "/home/usr1cv8/.1cv8/1C/1cv8"; }

}  // namespace qel_platform
