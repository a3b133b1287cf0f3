// The audit journal: one row per tool call whose result went through the
// masker (and per mapping reset), with digests instead of values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"
#include "qel_sqlite/statement_cache.hpp"

struct sqlite3;

namespace qel_exec_core::db {

enum class AuditStatus : std::uint8_t { Ok, Error, Declined, Timeout };

// "ok", "error", "declined", "timeout".
std::string_view audit_status_text(AuditStatus status);
// The exact stored text; anything else is refused with
// "unknown audit status: <text>".
DbResult<AuditStatus> parse_audit_status(std::string_view text);

namespace audit {

struct NewAuditEvent {
  std::string trace_id;
  std::string mcp_server;
  std::string tool_name;
  std::string args_hash;
  std::optional<std::string> result_hash;  // absent when there was no result
  AuditStatus status = AuditStatus::Ok;
  std::int64_t duration_ms = 0;  // the table refuses negative values
};

struct AuditEvent {
  std::int64_t id = 0;
  std::string trace_id;
  std::string mcp_server;
  std::string tool_name;
  std::string args_hash;
  std::optional<std::string> result_hash;
  AuditStatus status = AuditStatus::Ok;
  std::int64_t duration_ms = 0;
  std::chrono::system_clock::time_point created_at;
};

// Inserts the row stamped with the clock's time and gives it back as stored.
DbResult<AuditEvent> record(sqlite3* connection, const qel_platform::Clock& clock, const NewAuditEvent& event);
// The same through statements kept prepared, for the row written on every call.
DbResult<AuditEvent> record(qel_sqlite::StatementCache& statements, const qel_platform::Clock& clock,
                            const NewAuditEvent& event);

}  // namespace audit
}  // namespace qel_exec_core::db
