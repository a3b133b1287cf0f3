/*
 * Refuses a period that is empty or reversed, or whose length overflows 64-bit seconds, so callers
 * may subtract its ends once nothing is returned.
 */
#include "commands/metrics_run.hpp"

#include <fmt/format.h>

namespace qel_exec_reports::commands {

std::optional<IpcError> period_refusal(const std::string& type, std::int64_t from, std::int64_t to) {
  if (from >= to) return IpcError::invalid_payload(type, metrics::common::period_text(from, to));
  std::int64_t span = 0;
  // Reached only with from < to; from=INT64_MIN with to=0 is one pair that overflows.
  if (__builtin_sub_overflow(to, from, &span)) {
    return IpcError::invalid_payload(type, fmt::format("период не помещается во время в секундах, пришло from={}, to={}", from, to));
  }
  return std::nullopt;
}

}  // namespace qel_exec_reports::commands
