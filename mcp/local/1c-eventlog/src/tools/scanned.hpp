// The `scanned` member of the searching tools' answers.
#pragma once

#include <optional>

#include "format/datetime.hpp"
#include "qel_base/json.hpp"
#include "tools/load_events.hpp"

namespace qel_eventlog_server::tools {

// A date-time as "%Y-%m-%dT%H:%M:%S", or null.
qel_base::json::Value datetime_or_null(const std::optional<format::NaiveDateTime>& value);

// {"files","from","to"} of the walk.
qel_base::json::Value scanned_json(const ScanSummary& summary);

// The event files the walk could not read, newest first.
qel_base::json::Value damaged_files_json(const ScanSummary& summary);

}  // namespace qel_eventlog_server::tools
