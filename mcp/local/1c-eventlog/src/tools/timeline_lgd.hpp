// The timeline of a SQLite log, counted by the database interval by
// interval, newest first, instead of record by record.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "jsonrpc.hpp"
#include "qel_platform/clock.hpp"
#include "tools/load_events.hpp"
#include "tools/timeline_state.hpp"

namespace qel_eventlog_server::tools::timeline {

// Fills `state` with the newest `limit` intervals of the period and answers
// the summary the event loading would give. None when a row of a counted
// interval is not what the platform writes (a value of an unexpected type):
// the record walk then gives the answer, its error included.
std::optional<std::expected<ScanSummary, jsonrpc::RpcError>> count_lgd(const std::string& database,
                                                                       const TimelineArgs& args,
                                                                       const LoadOptions& options,
                                                                       TimelineState& state,
                                                                       const qel_platform::Clock& clock);

}  // namespace qel_eventlog_server::tools::timeline
