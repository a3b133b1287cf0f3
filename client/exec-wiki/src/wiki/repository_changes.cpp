/*
 * Keeps the change log of wiki pages in wiki_changes: each row holds the kind of change, who made
 * it and JSON snapshots of the page before and after. Enums and snapshots are written as text and
 * parsed again on reading, so a row with unknown text comes back as an error. The snapshots'
 * versions link the rows into a chain, which baseline_before_recent_changes follows back from the
 * page's current version. Rows leave the log one at a time by id, or together once their undo time
 * has passed.
 */
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"

namespace qel_exec_wiki::wiki::repository::changes {
namespace {

namespace db = qel_exec_core::db;
// read_change_row looks columns up by name, so their order is free, but a name it asks for has to
// be listed here.
constexpr std::string_view kColumns =
    "id, page_id, change_kind, payload_before, payload_after, proposal_id, actor, trace_id, applied_at, "
    "undo_until_at, significance, confidence, auto_decision";

// Gives nullopt both for SQL NULL and after a failed read. The two differ only in the reader's
// state, so the caller must still go through finish() to see the error. The return type is taken
// from the value type of the parser's result.
template <class Parse>
auto optional_parsed(db::RowReader& read, const db::Statement& row, std::string_view name, Parse&& parse)
    -> std::optional<typename std::invoke_result_t<Parse, std::string_view>::value_type> {
  const int column = read.index(name);
  if (!read.ok() || row.is_null(column)) return std::nullopt;
  return read.parsed_text(column, parse);
}

// The statement must stand on a row. Fields are filled without a check after each one; finish()
// then yields either the change or the error.
RepoResult<WikiChange> read_change_row(const db::Statement& row) {
  db::RowReader read(row);
  WikiChange change;
  change.id = read.integer("id");
  change.page_id = read.text("page_id");
  change.change_kind = read.parsed_text("change_kind", change_kind_from);
  change.payload_before = optional_parsed(read, row, "payload_before", parse_stored_json);
  change.payload_after = optional_parsed(read, row, "payload_after", parse_stored_json);
  change.proposal_id = read.optional_text("proposal_id");
  change.actor = read.text("actor");
  change.trace_id = read.optional_text("trace_id");
  change.applied_at = read.text("applied_at");
  change.undo_until_at = read.optional_text("undo_until_at");
  change.significance = optional_parsed(read, row, "significance", significance_from);
  change.confidence = optional_parsed(read, row, "confidence", confidence_from);
  change.auto_decision = optional_parsed(read, row, "auto_decision", decision_from);
  return read.finish(std::move(change));
}

// An absent snapshot stays absent and is stored as SQL NULL, whereas a present JSON null would be
// stored as the text null.
std::optional<std::string> compact(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  return qel_base::json::write_compact(*value);
}

template <class E>
std::optional<std::string_view> optional_text(const std::optional<E>& value) {
  if (!value) return std::nullopt;
  return text_of(*value);
}

}  // namespace

// Returns the row as read back from the table, so the caller gets the assigned id and any text
// that cannot be parsed again shows up at once.
RepoResult<WikiChange> insert_change(sqlite3* conn, const NewWikiChange& change) {
  // Named locals, because the serialized texts have to live until the insert has run.
  const auto before = compact(change.payload_before);
  const auto after = compact(change.payload_after);
  auto inserted = db::execute(
      conn,
      "INSERT INTO wiki_changes (page_id, change_kind, payload_before, payload_after, proposal_id, actor, trace_id, "
      "applied_at, undo_until_at, significance, confidence, auto_decision) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {change.page_id, text_of(change.change_kind), db::nullable(before), db::nullable(after),
       db::nullable(change.proposal_id), change.actor, db::nullable(change.trace_id), change.applied_at,
       db::nullable(change.undo_until_at), db::nullable(optional_text(change.significance)),
       db::nullable(optional_text(change.confidence)), db::nullable(optional_text(change.auto_decision))});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // The id belongs to the connection's latest insert, so no other insert on `conn` may come
  // between.
  const std::int64_t id = db::last_insert_rowid(conn);
  auto stored = get_change(conn, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(WikiRepoError::validation("change " + std::to_string(id) + " not found after insert"));
  return std::move(**stored);
}

// A missing id is a normal result, nullopt; only a failed query or an unreadable row is an error.
RepoResult<std::optional<WikiChange>> get_change(sqlite3* conn, std::int64_t id) {
  auto statement = db::prepare_bound(conn, "SELECT " + std::string(kColumns) + " FROM wiki_changes WHERE id = ?1", {id});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto more = statement->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::nullopt;
  auto change = read_change_row(*statement);
  if (!change) return std::unexpected(std::move(change.error()));
  return std::move(*change);
}

// Strictly later changes of the page, oldest first. The given change is left out, so an empty list
// means that nothing followed it.
RepoResult<std::vector<std::int64_t>> later_changes(sqlite3* conn, std::string_view page_id, std::int64_t id) {
  auto statement =
      db::prepare_bound(conn, "SELECT id FROM wiki_changes WHERE page_id = ?1 AND id > ?2 ORDER BY id ASC", {page_id, id});
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<std::int64_t> ids;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return ids;
    ids.push_back(statement->column_int(0));
  }
}

// Finds the page as it was before the latest unbroken run of changes by `actor` since `since`.
// With the page at version 5 and changes 4 to 5 and 3 to 4 by the actor, but 2 to 3 by someone
// else, the walk stops at the third row and returns the before snapshot of 3 to 4, which is
// version 3. If the newest row already fails the test, there is no baseline.
RepoResult<std::optional<Json>> baseline_before_recent_changes(sqlite3* conn, const WikiPage& page,
                                                               std::string_view actor, std::string_view since) {
  auto statement = db::prepare_bound(conn,
                                     "SELECT id, change_kind, actor, json_extract(payload_before, '$.version') AS "
                                     "before_version, json_extract(payload_after, '$.version') AS after_version "
                                     "FROM wiki_changes WHERE page_id = ?1 AND applied_at >= ?2 ORDER BY id DESC",
                                     {page.id, since});
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The version the next older row must have produced. It becomes empty when a row has no version
  // before it, which ends the walk with that row remembered.
  std::optional<std::int64_t> expected = page.version;
  std::optional<std::pair<std::int64_t, ChangeKind>> remembered;
  while (expected) {
    auto more = statement->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const auto after = statement->column_optional_int(4);
    // A version gap ends the run just as another actor does: if 5 is expected and the row produced
    // 4, something not in these rows changed the page in between.
    if (statement->column_text(2) != actor || !after || *after != *expected) break;
    auto kind = change_kind_from(statement->column_text(1));
    if (!kind) return std::unexpected(std::move(kind.error()));
    remembered.emplace(statement->column_int(0), *kind);
    // Nothing precedes a creation, so the run cannot reach further back.
    if (*kind == ChangeKind::Create) break;
    expected = statement->column_optional_int(3);
  }
  if (!remembered) return std::nullopt;
  // For a creation the baseline is the page as first created, since it has no earlier state. A
  // column name cannot be bound as a parameter, hence the choice between two fixed names.
  const std::string column = remembered->second == ChangeKind::Create ? "payload_after" : "payload_before";
  auto snapshot = db::prepare_bound(conn, "SELECT " + column + " FROM wiki_changes WHERE id = ?1", {remembered->first});
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto row = snapshot->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto text = snapshot->optional_text_at(0);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  auto value = parse_stored_json(**text);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(*value);
}

// Rows without an undo time are kept, and so is a row whose time equals `now`. The count must be
// read right after the delete, before another statement on the connection changes it.
RepoResult<std::int64_t> expire_stale_changes(sqlite3* conn, std::string_view now) {
  auto deleted =
      db::execute(conn, "DELETE FROM wiki_changes WHERE undo_until_at IS NOT NULL AND undo_until_at < ?1", {now});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return db::changed_rows(conn);
}

// Deleting an id that has no row still succeeds.
RepoResult<void> delete_change(sqlite3* conn, std::int64_t id) {
  return db::execute(conn, "DELETE FROM wiki_changes WHERE id = ?1", {id});
}

}  // namespace qel_exec_wiki::wiki::repository::changes
