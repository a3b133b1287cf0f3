// The members that the event-returning searches share in their answers.
#pragma once

#include "qel_base/json.hpp"
#include "tools/load_events.hpp"
#include "tools/newest_records.hpp"

namespace qel_eventlog_server::tools {

// {"events","limit","returned","scanned","search_complete","total_matches"};
// the tool adds its own members.
qel_base::json::Value search_answer(NewestRecords collector, const ScanSummary& summary);

}  // namespace qel_eventlog_server::tools
