/*
 * Keeps a log of advisory decisions, adding a row for each decision and finding the newest one for
 * a capability, or for a capability and target. The context travels as JSON: written compactly on
 * insert and parsed again on each read. Reads go through read_row and map_row, so a stored row
 * with an unknown decision or unparsable context gives an error instead of a partial record.
 */
#include "qel_exec_core/db/advisory.hpp"

#include <array>

#include "db/enum_text.hpp"
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_core/db/time_text.hpp"

namespace qel_exec_core::db::advisory {

namespace {

// Listed in the declared order of the enum, because the index is the enum value.
constexpr std::array<std::string_view, 3> kDecisionTexts = {"proposed", "declined", "installed"};

constexpr std::string_view kInsert =
    "INSERT INTO advisory_log (capability, decision, context, created_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kSelectById =
    "SELECT id, capability, decision, context, created_at FROM advisory_log WHERE id = ?1";
// Rows with the same created_at are settled by id: of ids 4 and 7 written at one instant, 7 is
// returned.
constexpr std::string_view kSelectLatest =
    "SELECT id, capability, decision, context, created_at FROM advisory_log WHERE capability = ?1 "
    "ORDER BY created_at DESC, id DESC LIMIT 1";
// A context without a target yields NULL, which equals nothing, so that row is passed over. A
// target stored as the JSON number 5 does not match the text "5" either.
constexpr std::string_view kSelectLatestForTarget =
    "SELECT id, capability, decision, context, created_at FROM advisory_log WHERE capability = ?1 "
    "AND json_extract(context, '$.target') = ?2 ORDER BY created_at DESC, id DESC LIMIT 1";

DbResult<AdvisoryDecision> parse_decision(std::string_view text) {
  if (auto decision = enum_from_text<AdvisoryDecision>(kDecisionTexts, text)) return *decision;
  return std::unexpected(ClientDbError::validation("unknown advisory decision: " + std::string(text)));
}

// A repeated key inside an object does not make the stored context fail.
DbResult<qel_base::json::Value> parse_context(std::string_view text) {
  auto value = qel_base::json::parse(text, {.refuse_duplicates = false});
  if (!value) return std::unexpected(ClientDbError::json(value.error().text()));
  return std::move(*value);
}

// Decision and context first: a broken row fails before anything else is read.
DbResult<AdvisoryRecord> map_row(const Statement& row) {
  // Fields are fetched by column name, so each select that feeds this function must return all
  // five columns.
  RowReader r(row);
  AdvisoryRecord out;
  out.decision = r.parsed_text("decision", parse_decision);
  out.context = r.parsed_text("context", parse_context);
  out.id = r.integer("id");
  out.capability = r.text("capability");
  out.created_at = r.instant("created_at");
  return r.finish(std::move(out));
}

}  // namespace

std::string_view decision_text(AdvisoryDecision decision) { return enum_text(kDecisionTexts, decision); }

// Returns the row as the database holds it, not the caller's input, so a context that does not
// survive writing and parsing shows up here as an error.
DbResult<AdvisoryRecord> record(sqlite3* connection, const qel_platform::Clock& clock,
                                const NewAdvisoryRecord& record) {
  const std::string created_at = now_form_a(clock);
  const std::string context = qel_base::json::write_compact(record.context);
  auto inserted =
      execute(connection, kInsert, {record.capability, decision_text(record.decision), context, created_at});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // The row id belongs to the connection's latest insert, so no other insert may come between
  // these two statements.
  auto stored = read_row(connection, kSelectById, {last_insert_rowid(connection)});
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(ClientDbError::validation("advisory record must exist after insert"));
  return std::move(**stored);
}

// Looks at the first row only. No match is a success with an empty optional; just SQL and mapping
// failures are errors.
DbResult<std::optional<AdvisoryRecord>> read_row(sqlite3* connection, std::string_view sql,
                                                 std::initializer_list<Param> params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<AdvisoryRecord>();
  return map_row(*statement);
}

DbResult<std::optional<AdvisoryRecord>> latest(sqlite3* connection, std::string_view capability) {
  return read_row(connection, kSelectLatest, {capability});
}

DbResult<std::optional<AdvisoryRecord>> latest_for_target(sqlite3* connection, std::string_view capability,
                                                          std::string_view target) {
  return read_row(connection, kSelectLatestForTarget, {capability, target});
}

}  // namespace qel_exec_core::db::advisory
