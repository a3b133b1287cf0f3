/*
 * Lowers the process priority when asked to and turns each outcome, skipped, refused or done, into
 * one line of text, so the caller can go on after a refusal.
 */
#include "main_priority.hpp"

#include "qel_platform/priority.hpp"

namespace qel_eventlog_server::main {

std::string apply_workload_priority(bool background) {
  if (!background) return "process priority unchanged (conversation workload)";
  auto lowered = qel_platform::lower_current_process_priority();
  if (!lowered) {
    return "process priority NOT lowered (or only partly), background work may keep the launcher's priority: " +
           lowered.error().message;
  }
  return "process priority lowered to background: " + *lowered;
}

}  // namespace qel_eventlog_server::main
