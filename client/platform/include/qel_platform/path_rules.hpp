// Which rules the local file system's paths follow: what is absolute, what
// is a drive, and whether letter case tells two names apart.
#pragma once

namespace qel_platform {

enum class PathRules { Windows, Posix };

PathRules host_path_rules();

}  // namespace qel_platform
