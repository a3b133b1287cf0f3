/*
 * Turns a RacError into one line of text, using the fields that belong to its kind, and renders
 * poll counts as text. fmt_rac_error does no masking of its own; display_error adds it by passing
 * the finished line through mask_line.
 */
#include <fmt/format.h>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_executor/collector/rac/rac.hpp"

namespace qel_executor::collector::rac {

std::string fmt_rac_error(const RacError& error) {
  switch (error.kind) {
    case RacError::Kind::CouldNotStart:
      return fmt::format("rac could not be started: {}", error.os_error.message());
    case RacError::Kind::Gone:
      return fmt::format("rac is gone: {}; not found, and no sibling platform version has its own rac", error.path);
    case RacError::Kind::TimedOut:
      return fmt::format("rac did not finish within {} ms and was killed", error.ms);
    case RacError::Kind::Exited:
      return fmt::format("rac exited with code {}: {}", error.code, error.text);
    case RacError::Kind::NoCluster:
      return "rac cluster list returned no cluster";
    case RacError::Kind::NoVersion:
      return "rac agent version returned no version";
  }
  // Reached when kind matches no case above. With no default label, a compiler can warn about a
  // kind left out.
  return {};
}

std::string display_error(const RacError& error) {
  return qel_exec_core::anonymizer::adapter_log_mask::mask_line(fmt_rac_error(error));
}

std::string debug_text(const ClusterCounts& counts) {
  std::string by_infobase;
  for (const auto& [id, sessions] : counts.sessions_by_infobase) {
    // The separator is empty for the first entry alone, so the list reads "a": 2, "b": 1.
    by_infobase += fmt::format("{}\"{}\": {}", by_infobase.empty() ? "" : ", ", id, sessions);
  }
  return fmt::format("ClusterCounts {{ sessions: {}, connections: {}, licenses: {}, sessions_by_infobase: {{{}}} }}",
                     counts.sessions, counts.connections, counts.licenses, by_infobase);
}

}  // namespace qel_executor::collector::rac
