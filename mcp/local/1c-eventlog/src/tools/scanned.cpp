/*
 * Turns the results of a walk into JSON members for the tools' answers. An unset date-time becomes
 * null rather than being left out, so the keys stay the same, and without damaged files the list
 * is an empty array.
 */
#include "tools/scanned.hpp"

namespace qel_eventlog_server::tools {

qel_base::json::Value datetime_or_null(const std::optional<format::NaiveDateTime>& value) {
  if (!value) return nullptr;
  return format::format_datetime_seconds(*value);
}

qel_base::json::Value scanned_json(const ScanSummary& summary) {
  return {{"files", summary.files}, {"from", datetime_or_null(summary.scanned_from)},
          {"to", datetime_or_null(summary.scanned_to)}};
}

qel_base::json::Value damaged_files_json(const ScanSummary& summary) {
  auto files = qel_base::json::Value::array();
  for (const auto& file : summary.damaged_files) files.push_back(file);
  return files;
}

}  // namespace qel_eventlog_server::tools
