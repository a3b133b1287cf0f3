/*
 * Logs whether the collector's process priority was lowered, and does nothing else with the
 * outcome.
 */
#include "qel_executor/collector/priority.hpp"

#include "qel_observability/log.hpp"

namespace qel_executor::collector::priority {

// A failure is a warning and is not passed back, so the caller cannot tell the two outcomes apart
// from this call.
void report_process_priority(const std::expected<std::string, qel_platform::PriorityError>& outcome) {
  constexpr std::string_view kTarget = "qel_executor::collector::priority";
  if (outcome) {
    qel_observability::info(kTarget, "collector process priority lowered; child processes inherit it",
                            {{"priority", "below_normal"}, {"applied", *outcome}});
  } else {
    qel_observability::warn(kTarget, "collector process priority not lowered; it keeps the priority its launcher gave",
                            {{"error", outcome.error().message}});
  }
}

}  // namespace qel_executor::collector::priority
