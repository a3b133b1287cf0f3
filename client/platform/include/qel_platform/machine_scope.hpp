// Files that every account of the machine shares: the machine key and the
// secret store. Windows data protection at machine scope needs nothing more;
// on Linux the sharing accounts are the members of one system group, and an
// account outside it is refused by the file modes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qel_platform::machine_scope {

// The system group whose members share the machine's secrets.
inline constexpr std::string_view kGroup = "qel";

// Creates `dir` with its missing parents. A folder this call creates gets the
// group and mode 2770 (new files inside inherit the group); without the group
// on this machine it is the owner's alone (0700). A folder that exists is
// left as it is.
std::expected<void, std::error_code> create_directory(const std::filesystem::path& dir);

// Gives a file this process just created the group and mode 0660 (0600
// without the group). `fd` is the file's open descriptor.
std::expected<void, std::error_code> share_descriptor(int fd);

// What an account that was refused reads: the group and the command that
// lets it in.
std::string denied_hint();

}  // namespace qel_platform::machine_scope
