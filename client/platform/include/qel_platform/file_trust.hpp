// Whether a program file may be run or copied into place by this account:
// only a plain file that nobody else could have written.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace qel_platform::file_trust {

// The file (links followed) must be a regular file owned by the system's
// administrator or by this process's real user, and writable by neither its
// group nor others. The refusal's English reason otherwise.
std::expected<void, std::string> check_trusted_program(const std::filesystem::path& path);

}  // namespace qel_platform::file_trust
