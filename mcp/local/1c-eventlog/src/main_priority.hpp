// Priority of background work, reported once at start.
#pragma once

#include <string>

namespace qel_eventlog_server::main {

// Lowers the process priority for background work and returns the text of
// the start-up line; a conversation keeps the launcher's priority. A refusal
// is reported, never fatal.
std::string apply_workload_priority(bool background);

}  // namespace qel_eventlog_server::main
