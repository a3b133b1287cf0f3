/*
 * Stores proposals in the wiki_proposals table and reads them back. The list and lookup functions
 * pass a WHERE tail to select, which joins it to one fixed column list, binds the values and hands
 * the statement to read_all, where each row becomes a WikiProposal. A proposal is inserted as
 * pending and unresolved, and set_status later moves it on; a given reason is kept inside the
 * stored diff. None of the functions opens a transaction, so they run inside whatever the caller
 * has open.
 */
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"

namespace qel_exec_wiki::wiki::repository::proposals {
namespace {

namespace db = qel_exec_core::db;
// The trailing space matters, because select appends the WHERE tail directly. read_proposal_row
// looks columns up by name, so a column it reads must be listed here too.
constexpr std::string_view kSelect =
    "SELECT id, proposal_kind, target_page_id, diff, significance, confidence, status, important, source_trace_id, "
    "created_at, resolved_at, guard_reason, restored_spans FROM wiki_proposals ";

// The reads are not checked one by one; read.finish decides at the end whether the caller gets the
// proposal or an error.
RepoResult<WikiProposal> read_proposal_row(const db::Statement& row) {
  db::RowReader read(row);
  WikiProposal proposal;
  proposal.id = read.text("id");
  proposal.proposal_kind = read.parsed_text("proposal_kind", proposal_kind_from);
  proposal.target_page_id = read.text("target_page_id");
  proposal.diff = read.parsed_text("diff", parse_stored_json);
  proposal.significance = read.parsed_text("significance", significance_from);
  proposal.confidence = read.parsed_text("confidence", confidence_from);
  proposal.status = read.parsed_text("status", proposal_status_from);
  proposal.important = read.integer("important") != 0;
  proposal.source_trace_id = read.optional_text("source_trace_id");
  proposal.created_at = read.text("created_at");
  proposal.resolved_at = read.optional_text("resolved_at");
  // The column may be NULL, so its index is fetched first. ok() is tested before is_null so that
  // an index from a failed lookup is not used.
  const int guard = read.index("guard_reason");
  if (read.ok() && !row.is_null(guard)) proposal.guard_reason = read.parsed_text(guard, guard_reason_from);
  // Unlike the diff, span text that cannot be read does not fail the row: spans_from_stored turns
  // it into an empty PageSpans.
  proposal.restored_spans = spans_from_stored(read.optional_text("restored_spans"));
  return read.finish(std::move(proposal));
}

// The first error ends the read and drops the rows gathered so far, so a caller gets the whole
// list or none of it.
RepoResult<std::vector<WikiProposal>> read_all(db::Statement& statement) {
  std::vector<WikiProposal> out;
  while (true) {
    auto more = statement.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto proposal = read_proposal_row(statement);
    if (!proposal) return std::unexpected(std::move(proposal.error()));
    out.push_back(std::move(*proposal));
  }
}

// The tail becomes part of the SQL text, so callers pass fixed literals in it and send values
// through params.
RepoResult<std::vector<WikiProposal>> select(sqlite3* conn, std::string_view rest, std::initializer_list<db::Param> params) {
  auto statement = db::prepare_bound(conn, std::string(kSelect) + std::string(rest), params);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_all(*statement);
}

}  // namespace

// The status and resolved_at held by the given proposal are ignored: the SQL writes 'pending' and
// NULL in their place.
RepoResult<void> insert_proposal(sqlite3* conn, const WikiProposal& proposal) {
  const std::string diff = qel_base::json::write_compact(proposal.diff);
  std::optional<std::string_view> guard;
  if (proposal.guard_reason) guard = text_of(*proposal.guard_reason);
  const std::optional<std::string> spans = stored_spans(proposal.restored_spans);
  return db::execute(conn,
                     "INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, "
                     "status, important, source_trace_id, created_at, resolved_at, guard_reason, restored_spans) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7, ?8, ?9, NULL, ?10, ?11)",
                     {proposal.id, text_of(proposal.proposal_kind), proposal.target_page_id, diff,
                      text_of(proposal.significance), text_of(proposal.confidence),
                      std::int64_t{proposal.important ? 1 : 0}, db::nullable(proposal.source_trace_id),
                      proposal.created_at, db::nullable(guard), db::nullable(spans)});
}

// Important proposals come first, then the oldest. An important one from 10:00 is listed before an
// ordinary one from 09:00, and id settles equal times so that the order is stable.
RepoResult<std::vector<WikiProposal>> list_pending(sqlite3* conn) {
  return select(conn, "WHERE status = 'pending' ORDER BY important DESC, created_at ASC, id ASC", {});
}

RepoResult<std::vector<WikiProposal>> list_by_status(sqlite3* conn, ProposalStatus status) {
  return select(conn, "WHERE status = ?1 ORDER BY created_at DESC, id ASC", {text_of(status)});
}

// An unknown id is not an error; it gives a successful result that holds nullopt.
RepoResult<std::optional<WikiProposal>> get_proposal(sqlite3* conn, std::string_view id) {
  auto found = select(conn, "WHERE id = ?1", {id});
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty()) return std::nullopt;
  return std::move(found->front());
}

// With no reason, one UPDATE is enough. With one, the stored diff is read, extended and written
// back, and an id that matches no row gives a validation error.
RepoResult<void> set_status(sqlite3* conn, std::string_view id, ProposalStatus status, std::string_view resolved_at,
                            const std::optional<std::string>& reason) {
  if (!reason) {
    return db::execute(conn, "UPDATE wiki_proposals SET status = ?1, resolved_at = ?2 WHERE id = ?3",
                       {text_of(status), resolved_at, id});
  }
  auto statement = db::prepare_bound(conn, "SELECT diff FROM wiki_proposals WHERE id = ?1", {id});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(WikiRepoError::validation("proposal " + std::string(id) + " not found for status update"));
  auto diff = parse_stored_json(statement->column_text(0));
  if (!diff) return std::unexpected(std::move(diff.error()));
  // The reason needs an object to live in, so another kind of diff is wrapped first: [1,2] becomes
  // {"_diff":[1,2]} and then gains rejection_reason. A rejection_reason already in the object is
  // overwritten.
  Json object = diff->is_object() ? std::move(*diff) : Json{{"_diff", std::move(*diff)}};
  object["rejection_reason"] = *reason;
  const std::string text = qel_base::json::write_compact(object);
  // Status, time and diff change in one statement, so the reason cannot be stored without the
  // status it explains.
  return db::execute(conn, "UPDATE wiki_proposals SET status = ?1, resolved_at = ?2, diff = ?3 WHERE id = ?4",
                     {text_of(status), resolved_at, text, id});
}

RepoResult<void> set_guard(sqlite3* conn, std::string_view id, GuardReason guard) {
  return db::execute(conn, "UPDATE wiki_proposals SET guard_reason = ?1 WHERE id = ?2", {text_of(guard), id});
}

}  // namespace qel_exec_wiki::wiki::repository::proposals
