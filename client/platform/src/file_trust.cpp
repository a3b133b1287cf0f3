/*
 * Checks that a program path leads to a regular file that belongs to root or to the calling user
 * and that its mode lets neither group nor others write, and otherwise returns the reason as text.
 */
#include "qel_platform/file_trust.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qel_platform::file_trust {

std::expected<void, std::string> check_trusted_program(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so owner and mode are those of the target.
  if (::stat(path.c_str(), &info) != 0)
    return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a plain file", path.string()));
  if (info.st_uid != 0 && info.st_uid != ::getuid())
    return std::unexpected(fmt::format("{} belongs to another account (uid {})", path.string(), info.st_uid));
  // Mode 0775 has the group write bit and is refused; 0755 passes.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(fmt::format("{} is writable by other accounts", path.string()));
  return {};
}

}  // namespace qel_platform::file_trust
