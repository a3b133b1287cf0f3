// Notable moments of a timeline: hints computed from the shown intervals and
// the configuration updates and infobase loads that the log records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qel_base/json.hpp"
#include "tools/timeline_state.hpp"

namespace qel_eventlog_server::tools::timeline {

struct AuditMark {
  std::string kind;
  std::uint64_t session = 0;
  std::uint64_t count = 0;
  format::NaiveDateTime first;
  format::NaiveDateTime last;
  bool live = false;
};

std::vector<AuditCandidate> marks_in_shown_intervals(const std::vector<AuditCandidate>& candidates,
                                                     const Buckets& buckets, TimelineStep step);

// One mark per application: same kind and session, within 60 s of its first
// record; in the order the marks were opened.
std::vector<AuditMark> group_audit_marks(std::vector<AuditCandidate> candidates);

qel_base::json::Value build_notable(const Buckets& buckets, const std::vector<AuditCandidate>& candidates,
                                    const TimelineArgs& args, bool search_complete);

}  // namespace qel_eventlog_server::tools::timeline
