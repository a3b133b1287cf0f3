/*
 * Selects POSIX path rules for this platform.
 */
#include "qel_platform/path_rules.hpp"

namespace qel_platform {

PathRules host_path_rules() { return PathRules::Posix; }

}  // namespace qel_platform
