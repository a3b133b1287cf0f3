// The start-up note about the process priority, applied for background work.
#pragma once

#include <string>

#include "main_workload.hpp"

namespace qel_techlog_server::main {

// Lowers the process priority for background work (before any thread
// exists) and gives the note line's text; a failure leaves what succeeded in
// force and is only reported.
std::string apply_workload_priority(Workload workload);

}  // namespace qel_techlog_server::main
