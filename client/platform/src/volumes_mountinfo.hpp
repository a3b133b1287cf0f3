// What the readers of /proc/self/mountinfo share.
#pragma once

#include <string>

namespace qel_platform::detail {

// mountinfo writes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape_octal(const std::string& text);

}  // namespace qel_platform::detail
