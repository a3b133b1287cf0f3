/*
 * Journals setup changes with the data needed to undo them, and lets undoers claim a row before
 * working on it. A row is open while reverted_at is NULL; it starts as applied, or as unknown
 * until complete() supplies undo arguments or discard_pending() removes it. claim() returns a text
 * that release_claim() and close_claim() must present again, and release_dead_claims() frees rows
 * whose claiming process no longer runs. The guards sit in the WHERE clauses, so callers learn
 * from the changed-row count whether their step took effect.
 */
#include "qel_exec_core/db/setup_changes.hpp"

#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/process.hpp"

namespace qel_exec_core::db::setup_changes {

namespace {

constexpr std::string_view kLogTarget = "qel::db::setup_changes";

// Leaves out reverted_at and claimed_by; a new row counts as open and unclaimed only while those
// columns default to NULL.
constexpr std::string_view kInsert =
    "INSERT INTO setup_changes (step_id, target, undo_args, applied_at, state, profile_before) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Infobase ids are one id in any ASCII letter case, as the profile's merge
// takes them: a refresh may rewrite an id in the cluster's spelling.
constexpr std::string_view kFindOpen =
    "SELECT id, step_id, target, undo_args, applied_at, state, profile_before, claimed_by IS NOT NULL "
    "FROM setup_changes WHERE step_id = ?1 AND target = ?2 COLLATE NOCASE AND reverted_at IS NULL";
constexpr std::string_view kListOpen =
    "SELECT id, step_id, target, undo_args, applied_at, state, profile_before, claimed_by IS NOT NULL "
    "FROM setup_changes WHERE reverted_at IS NULL ORDER BY id";
// The guard keeps the first revert time if the call is repeated. It does not look at claimed_by,
// unlike the statement that closes a claim.
constexpr std::string_view kRevert =
    "UPDATE setup_changes SET reverted_at = ?1 WHERE id = ?2 AND reverted_at IS NULL";
constexpr std::string_view kComplete =
    "UPDATE setup_changes SET undo_args = ?1, state = ?2, profile_before = ?3 WHERE id = ?4 AND reverted_at IS NULL";
// Only an open row still in state unknown can be deleted; once complete() has marked it applied,
// the journal keeps it.
constexpr std::string_view kDiscard =
    "DELETE FROM setup_changes WHERE id = ?1 AND reverted_at IS NULL AND state = 'unknown'";
// A claim is "<owner> <process identity> <time>"; the owner tells apart two
// undoers of one process.
constexpr std::string_view kClaim =
    "UPDATE setup_changes SET claimed_by = ?1 WHERE id = ?2 AND reverted_at IS NULL AND claimed_by IS NULL";
// Matches the whole claim text, so a holder whose claim was already released cannot clear one
// taken later by somebody else.
constexpr std::string_view kRelease = "UPDATE setup_changes SET claimed_by = NULL WHERE id = ?1 AND claimed_by = ?2";
// Sets the revert time and drops the claim in one statement, so the row is never seen open and
// unclaimed in between.
constexpr std::string_view kCloseClaim =
    "UPDATE setup_changes SET reverted_at = ?1, claimed_by = NULL WHERE id = ?2 AND claimed_by = ?3 "
    "AND reverted_at IS NULL";
constexpr std::string_view kListClaims = "SELECT id, claimed_by FROM setup_changes WHERE claimed_by IS NOT NULL";
// Has no reverted_at condition, so reverted rows count too.
constexpr std::string_view kLastId = "SELECT MAX(id) FROM setup_changes WHERE step_id = ?1 AND target = ?2 COLLATE NOCASE";

// The columns as stored, before their JSON is read.
struct RawRow {
  SetupChange change;
  std::string undo_args;
  std::optional<std::string> profile_before;
};

// Reads columns by position, so the open-row queries must keep the same column order. JSON stays
// as text here, which lets list_open still name the row when its JSON turns out to be broken.
DbResult<RawRow> read_raw(const Statement& row) {
  RowReader r(row);
  RawRow raw;
  raw.change.id = r.integer(0);
  raw.change.step_id = r.text(1);
  raw.change.target = r.text(2);
  // Any state other than "unknown" is read as applied.
  raw.change.unknown = r.text(5) == "unknown";
  raw.change.applied_at = r.text(4);
  raw.undo_args = r.text(3);
  raw.profile_before = r.optional_text(6);
  raw.change.claimed = r.integer(7) != 0;
  return r.finish(std::move(raw));
}

DbResult<qel_base::json::Value> parse_json(std::string_view text) {
  auto value = qel_base::json::parse(text, {.refuse_duplicates = false});
  if (!value) return std::unexpected(ClientDbError::json(value.error().text()));
  return std::move(*value);
}

// Consumes the raw row. A missing profile_before stays absent, while undo_args is always parsed,
// because even an absent value is stored as JSON null.
DbResult<SetupChange> parse_raw(RawRow raw) {
  auto undo_args = parse_json(raw.undo_args);
  if (!undo_args) return std::unexpected(std::move(undo_args.error()));
  raw.change.undo_args = std::move(*undo_args);
  if (raw.profile_before) {
    auto profile_before = parse_json(*raw.profile_before);
    if (!profile_before) return std::unexpected(std::move(profile_before.error()));
    raw.change.profile_before = std::move(*profile_before);
  }
  return std::move(raw.change);
}


// An absent value and a JSON null are both stored as the text null, so an absent value comes back
// from a read as JSON null.
std::string undo_args_text(const std::optional<qel_base::json::Value>& undo_args) {
  return !undo_args || undo_args->is_null() ? "null" : qel_base::json::write_compact(*undo_args);
}

// The caller decides the state, since a pending row is unknown even when it already has undo
// arguments. The returned change echoes the input with the new id and timestamp; it is not read
// back.
DbResult<SetupChange> insert(sqlite3* connection, const qel_platform::Clock& clock, const NewSetupChange& change,
                             bool unknown) {
  const std::string applied_at = qel_exec_proto::now_ts(clock);
  const std::string undo_args = undo_args_text(change.undo_args);
  const std::optional<std::string> profile_before =
      change.profile_before ? std::optional(qel_base::json::write_compact(*change.profile_before)) : std::nullopt;
  auto inserted = execute(connection, kInsert,
                          {change.step_id, change.target, undo_args, applied_at, unknown ? "unknown" : "applied",
                           nullable(profile_before)});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return SetupChange{
      .id = last_insert_rowid(connection),
      .step_id = change.step_id,
      .target = change.target,
      .undo_args = change.undo_args,
      .applied_at = applied_at,
      .unknown = unknown,
      .profile_before = change.profile_before,
  };
}

}  // namespace

DbResult<SetupChange> record(sqlite3* connection, const qel_platform::Clock& clock, const NewSetupChange& change) {
  // Without usable undo arguments the change is recorded as unknown, the same test complete()
  // applies.
  return insert(connection, clock, change, !change.undo_args || change.undo_args->is_null());
}

// Writes the row as unknown whatever the undo arguments say; complete() or discard_pending()
// settles it later.
DbResult<SetupChange> record_pending(sqlite3* connection, const qel_platform::Clock& clock,
                                     const NewSetupChange& change) {
  return insert(connection, clock, change, true);
}

// Overwrites all three columns: an absent profile_before erases the stored one, and absent or null
// undo arguments leave the row unknown. Returns false when the row is missing or already reverted.
DbResult<bool> complete(sqlite3* connection, std::int64_t id, const std::optional<qel_base::json::Value>& undo_args,
                        const std::optional<qel_base::json::Value>& profile_before) {
  const bool unknown = !undo_args || undo_args->is_null();
  const std::optional<std::string> before =
      profile_before ? std::optional(qel_base::json::write_compact(*profile_before)) : std::nullopt;
  auto updated = execute(connection, kComplete,
                         {undo_args_text(undo_args), unknown ? "unknown" : "applied", nullable(before), id});
  if (!updated) return std::unexpected(std::move(updated.error()));
  return changed_rows(connection) == 1;
}

DbResult<bool> discard_pending(sqlite3* connection, std::int64_t id) {
  auto deleted = execute(connection, kDiscard, {id});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return changed_rows(connection) == 1;
}

// On success returns the exact stored text, which the caller must keep to release or close the
// claim. An empty optional means the row is missing, reverted or already claimed.
DbResult<std::optional<std::string>> claim(sqlite3* connection, const qel_platform::Clock& clock, std::int64_t id,
                                           std::string_view owner) {
  std::string text = std::string(owner) + " " + qel_platform::process::current_process_identity() + " " +
                     qel_exec_proto::now_ts(clock);
  // Testing and setting claimed_by in a single UPDATE means that of two undoers racing for a row
  // only one changes it.
  auto updated = execute(connection, kClaim, {text, id});
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (changed_rows(connection) != 1) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

DbResult<bool> release_claim(sqlite3* connection, std::int64_t id, std::string_view claim) {
  auto updated = execute(connection, kRelease, {id, claim});
  if (!updated) return std::unexpected(std::move(updated.error()));
  return changed_rows(connection) == 1;
}

// Returns false if the claim no longer matches or the row is already reverted, in which case
// nothing was written.
DbResult<bool> close_claim(sqlite3* connection, const qel_platform::Clock& clock, std::int64_t id,
                           std::string_view claim) {
  auto updated = execute(connection, kCloseClaim, {qel_exec_proto::now_ts(clock), id, claim});
  if (!updated) return std::unexpected(std::move(updated.error()));
  return changed_rows(connection) == 1;
}

// Works in two passes: it first collects claims whose process is not running, then releases them
// one by one. An error in either pass ends the call, and releases made before it are not undone
// here.
DbResult<int> release_dead_claims(sqlite3* connection) {
  std::vector<std::pair<std::int64_t, std::string>> dead;
  {
    auto statement = Statement::prepare(connection, kListClaims);
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      RowReader r(*statement);
      const std::int64_t id = r.integer(0);
      std::string claim = r.text(1);
      if (auto read = r.finish(0); !read) return std::unexpected(std::move(read.error()));
      // Cuts out the text between the first and second space. For "undo p42 t1" first is 4 and
      // second is 8, so substr(5, 3) gives "p42". This needs an owner and a process identity
      // without spaces.
      const auto first = claim.find(' ');
      const auto second = first == std::string::npos ? first : claim.find(' ', first + 1);
      // With no space the identity is empty. With only one, the length computed from npos is huge
      // and substr stops at the end of the text.
      const std::string_view identity =
          first == std::string::npos ? std::string_view() : std::string_view(claim).substr(first + 1, second - first - 1);
      // The identity is a view into claim, so claim is moved only after the check has used it.
      if (!qel_platform::process::process_identity_running(identity)) dead.emplace_back(id, std::move(claim));
    }
  }
  int released = 0;
  for (const auto& [id, claim] : dead) {
    // Matches the text collected earlier, so a claim that changed in the meantime is left alone
    // and not counted.
    auto done = release_claim(connection, id, claim);
    if (!done) return std::unexpected(std::move(done.error()));
    released += *done ? 1 : 0;
  }
  return released;
}


DbResult<std::optional<SetupChange>> find_open(sqlite3* connection, std::string_view step_id,
                                               std::string_view target) {
  auto statement = prepare_bound(connection, kFindOpen, {step_id, target});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<SetupChange>();
  auto raw = read_raw(*statement);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // Broken JSON is an error here, while list_open skips such a row.
  return parse_raw(std::move(*raw));
}

DbResult<std::vector<SetupChange>> list_open(sqlite3* connection) {
  auto statement = Statement::prepare(connection, kListOpen);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<SetupChange> out;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    auto raw = read_raw(*statement);
    if (!raw) return std::unexpected(std::move(raw.error()));
    // Copied before parse_raw consumes the row, because the warning below needs them when parsing
    // fails.
    const std::int64_t id = raw->change.id;
    const std::string step_id = raw->change.step_id;
    auto change = parse_raw(std::move(*raw));
    // Only broken JSON is skipped, so one damaged row does not hide the others; a step or column
    // error still fails the whole list.
    if (change) {
      out.push_back(std::move(*change));
    } else {
      qel_observability::warn(kLogTarget, "setup_changes: строка с испорченным JSON пропущена",
                              {{"change_id", id}, {"step_id", step_id}, {"error", to_string(change.error())}});
    }
  }
}

DbResult<bool> revert(sqlite3* connection, const qel_platform::Clock& clock, std::int64_t id) {
  auto updated = execute(connection, kRevert, {qel_exec_proto::now_ts(clock), id});
  if (!updated) return std::unexpected(std::move(updated.error()));
  return changed_rows(connection) == 1;
}

DbResult<std::optional<std::int64_t>> last_id(sqlite3* connection, std::string_view step_id,
                                              std::string_view target) {
  auto statement = prepare_bound(connection, kLastId, {step_id, target});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // MAX without GROUP BY yields one row even when nothing matches, so no row at all is an error.
  // "No such change" arrives as a NULL in that row and becomes an empty optional.
  if (!*row) return std::unexpected(no_rows_error());
  return statement->optional_int_at(0);
}

}  // namespace qel_exec_core::db::setup_changes
