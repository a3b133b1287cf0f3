// Saved reports: the save request with its checks, the stored row built
// from a document, and the stored row read back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_core/db/report_summaries.hpp"
#include "qel_exec_core/db/saved_reports.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_exec_reports/reports/records.hpp"

namespace qel_exec_reports::reports::saved {

struct SavedReportSaveRequest {
  std::string infobase;
  ReportPeriod period;
  std::optional<ReportPeriod> compare;
  std::optional<CompareMode> compare_mode;
  std::optional<SavedReportCompareEvent> compare_event;
  std::string name;
};

qel_exec_proto::IpcError invalid_payload(std::string type, std::string detail);
// Read and checked; name, infobase and the event's title trimmed.
std::expected<SavedReportSaveRequest, qel_exec_proto::IpcError> parse_save_request(const Value& payload);
// An id of 1 or more.
std::expected<std::int64_t, qel_exec_proto::IpcError> parse_id(const std::string& type, const Value& payload);
// An empty object or array.
std::expected<void, qel_exec_proto::IpcError> parse_empty(const std::string& type, const Value& payload);

// The row to store; `summary` is left for the insert.
qel_exec_core::db::saved_reports::NewSavedReport write(const SavedReportSaveRequest& request, const ReportDocument& document);

// The header of a listed or stored row, or the reader's error of its
// compare settings.
std::expected<Value, DecodeError> read_header(const qel_exec_core::db::saved_reports::SavedReportListing& row);
// The header with null compare settings (the row's own compare period stays).
Value header_without_compare_settings(const qel_exec_core::db::saved_reports::SavedReportListing& row);
// The `saved` member of qel/report.get, or the first column's reader error.
std::expected<Value, DecodeError> read_report(const qel_exec_core::db::saved_reports::SavedReportRecord& record);

// The conclusion of exactly this infobase and period, as its stored text.
std::optional<std::string> conclusion_text(const std::optional<qel_exec_core::db::report_summaries::ReportSummary>& summary);

// "Отчёт занимает 5,1 МБ…": bytes as megabytes with one decimal when needed.
std::string megabytes_text(std::uint64_t bytes);

}  // namespace qel_exec_reports::reports::saved
