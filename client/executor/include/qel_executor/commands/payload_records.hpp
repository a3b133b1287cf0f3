// The payloads of the technological-log index, setup-wizard and
// knowledge-base commands, with the fixed refusals their commands answer.
// Each record is read by `decode<Record>`; a strict one refuses members it
// does not list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"

namespace qel_executor::commands::payload_records {

// qel/profile.set_techlog_dir and qel/profile.move_techlog_index; strict.
struct PathRequest {
  std::string path;
};
// qel/profile.clear_techlog_index; strict.
struct ClearIndexRequest {
  bool confirm = false;
};
// qel/profile.compact_techlog_index and qel/db.odbc_drivers: an object of any members.
struct EmptyRequest {};
// qel/profile.set_report_baseline; strict. The bounds are whole seconds or null.
struct ReportBaselineRequest {
  std::string infobase_id;
  qel_base::json::Value from;
  qel_base::json::Value to;
};
// qel/setup.apply, .undo and .verify; lenient.
struct ChangeRequest {
  std::string step_id;
  std::optional<std::string> target;
  qel_base::json::Value params = qel_base::json::Value::object();
};
// qel/setup.needs; strict.
struct NeedsRequest {
  std::optional<bool> retry_techlog;
  std::optional<bool> techlog_only;
};
// The knowledge-base commands; lenient.
struct PageIdRequest {
  std::string page_id;
};
struct TogglePayload {
  std::string page_id;
  bool protected_ = false;  // the member `protected`
};
struct ApplyProposalRequest {
  std::string proposal_id;
  std::optional<bool> confirm_large_deletion;
};
struct ProposalIdRequest {
  std::string proposal_id;
};
struct ChangeIdRequest {
  std::int64_t change_id = 0;
};
struct RetractRequest {
  std::string contribution_id;
};
// The Query Store state of an SQL Server database as a DBMS tool reports it; lenient.
struct QueryStoreStatus {
  std::optional<std::string> state;
  std::optional<std::int64_t> readonly_reason;
  std::optional<std::int64_t> current_storage_size_mb;
  std::optional<std::int64_t> max_storage_size_mb;
};

template <class Record>
std::expected<Record, qel_base::records::Error> decode(const qel_base::json::Value& payload);

inline constexpr std::string_view kPathRefusal = "запрос не того вида: нужна строка path";
inline constexpr std::string_view kClearRefusal = "запрос не того вида: нужно confirm: true";
inline constexpr std::string_view kNotConfirmed = "очистка не подтверждена";
inline constexpr std::string_view kEmptyObjectRefusal = "запрос не того вида: нужен пустой объект";
inline constexpr std::string_view kBaselineRefusal =
    "запрос не того вида: нужны infobase_id и границы from и to — целые секунды или null";
inline constexpr std::string_view kOdbcDriversRefusal = "запрос списка драйверов — пустой объект {}";

}  // namespace qel_executor::commands::payload_records
