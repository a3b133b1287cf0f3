// The crash tests' hook: with --test-bridge, QEL_TEST_KILL_AT="<message>#<n>"
// ends the program by SIGKILL as the n-th log event of that message is
// logged, so that a test cuts an operation off at a chosen point, such as
// right after a rename, without guessing at timing.
#pragma once

#include <memory>

#include "qel_observability/log.hpp"

namespace qel_desktop {

// None without the variable, or when its value is not of that form.
std::shared_ptr<qel_observability::Layer> kill_hook_from_env();

}  // namespace qel_desktop
