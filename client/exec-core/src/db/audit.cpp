/*
 * Appends audit events and returns each one as it was stored. Both record overloads take the same
 * path: stamp the time, insert, fetch the new row by its id and map it back. One prepares its
 * statements for a single use, the other borrows them from a statement cache. Neither opens a
 * transaction, so an error while reading back does not by itself undo the insert.
 */
#include "qel_exec_core/db/audit.hpp"

#include <array>

#include "db/enum_text.hpp"
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_core/db/time_text.hpp"

namespace qel_exec_core::db {

namespace {

// The index is the enum value, so the order must match the enum, and these texts are what stored
// rows are matched against.
constexpr std::array<std::string_view, 4> kStatusTexts = {"ok", "error", "declined", "timeout"};

constexpr std::string_view kInsert =
    "INSERT INTO audit_events (trace_id, mcp_server, tool_name, args_hash, result_hash, status, duration_ms, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kSelectById =
    "SELECT id, trace_id, mcp_server, tool_name, args_hash, result_hash, status, duration_ms, created_at "
    "FROM audit_events WHERE id = ?1";

// The status is read first: a row with an unknown status fails as a whole.
DbResult<audit::AuditEvent> read_event(const Statement& row) {
  RowReader r(row);
  audit::AuditEvent event;
  event.status = r.parsed_text("status", parse_audit_status);
  event.id = r.integer("id");
  event.trace_id = r.text("trace_id");
  event.mcp_server = r.text("mcp_server");
  event.tool_name = r.text("tool_name");
  event.args_hash = r.text("args_hash");
  // The only field here read as optional; it is the counterpart of the nullable value in
  // insert_params.
  event.result_hash = r.optional_text("result_hash");
  event.duration_ms = r.integer("duration_ms");
  event.created_at = r.instant("created_at");
  return r.finish(std::move(event));
}

}  // namespace

std::string_view audit_status_text(AuditStatus status) { return enum_text(kStatusTexts, status); }

// The match is exact and case-sensitive, so "OK" is refused although "ok" is known.
DbResult<AuditStatus> parse_audit_status(std::string_view text) {
  if (auto status = enum_from_text<AuditStatus>(kStatusTexts, text)) return *status;
  return std::unexpected(ClientDbError::validation("unknown audit status: " + std::string(text)));
}

namespace audit {

namespace {

// The order follows ?1 to ?8 in kInsert: a new column needs a change in the SQL, in this list and
// in the array size.
std::array<Param, 8> insert_params(const NewAuditEvent& event, const std::string& created_at) {
  return {event.trace_id, event.mcp_server, event.tool_name, event.args_hash, nullable(event.result_hash),
          audit_status_text(event.status), event.duration_ms, created_at};
}

// Reads back the row the insert just wrote; the statement is reset afterwards.
DbResult<AuditEvent> read_back(Statement& select) {
  auto row = select.step();
  if (!row) return std::unexpected(std::move(row.error()));
  // The id came from an insert that had just succeeded, so finding no row is reported as an error,
  // not as an empty result.
  if (!*row) return std::unexpected(ClientDbError::validation("audit event must exist after insert"));
  // The event is mapped before the reset, because after it the statement no longer stands on a
  // row.
  auto event = read_event(select);
  // A select that stays in the cache would otherwise remain on its row and keep its read open.
  select.reset();
  return event;
}

}  // namespace

DbResult<AuditEvent> record(sqlite3* connection, const qel_platform::Clock& clock, const NewAuditEvent& event) {
  const std::string created_at = now_form_a(clock);
  auto insert = Statement::prepare(connection, kInsert);
  if (!insert) return std::unexpected(std::move(insert.error()));
  const auto params = insert_params(event, created_at);
  if (auto bound = insert->bind_all(params); !bound) return std::unexpected(std::move(bound.error()));
  if (auto inserted = insert->run(); !inserted) return std::unexpected(std::move(inserted.error()));

  // The id has to be taken before anything else inserts on this connection.
  auto select = prepare_bound(connection, kSelectById, {last_insert_rowid(connection)});
  if (!select) return std::unexpected(std::move(select.error()));
  return read_back(*select);
}

DbResult<AuditEvent> record(qel_sqlite::StatementCache& statements, const qel_platform::Clock& clock,
                            const NewAuditEvent& event) {
  const std::string created_at = now_form_a(clock);
  auto insert = statements.get(kInsert);
  if (!insert) return std::unexpected(std::move(insert.error()));
  // A cached statement may still carry the values of an earlier event, so all eight are bound
  // anew.
  if (auto bound = (*insert)->rebind(insert_params(event, created_at)); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  if (auto inserted = (*insert)->run(); !inserted) return std::unexpected(std::move(inserted.error()));

  // This overload is given no connection, so it asks the insert statement for its own; the id must
  // come from the connection that did the insert.
  const std::int64_t id = last_insert_rowid((*insert)->connection());
  auto select = statements.get(kSelectById);
  if (!select) return std::unexpected(std::move(select.error()));
  if (auto bound = (*select)->rebind({id}); !bound) return std::unexpected(std::move(bound.error()));
  return read_back(**select);
}

}  // namespace audit
}  // namespace qel_exec_core::db
