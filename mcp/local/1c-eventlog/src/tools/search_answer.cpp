/*
 * Builds the shared members from the collected events and the walk's summary. The database's count
 * wins over the collector's: a loading cut at 100 rows leaves the collector at 100 even when 5000
 * match.
 */
#include "tools/search_answer.hpp"

#include "format/record.hpp"
#include "tools/scanned.hpp"

namespace qel_eventlog_server::tools {

qel_base::json::Value search_answer(NewestRecords collector, const ScanSummary& summary) {
  const auto total = summary.matches.value_or(collector.total());
  const auto limit = collector.limit();
  const auto events = std::move(collector).finish();
  return {{"damaged_files", damaged_files_json(summary)},
          {"events", format::record_to_json(events)},
          {"limit", limit},
          {"returned", events.size()},
          {"scanned", scanned_json(summary)},
          {"search_complete", summary.search_complete},
          {"total_matches", total}};
}

}  // namespace qel_eventlog_server::tools
