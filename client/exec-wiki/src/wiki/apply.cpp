/*
 * Resolves a stored pending proposal by applying or rejecting it, each within one immediate SQLite
 * transaction. Applying reads the proposal, checks its status, parses its content and tests for a
 * large deletion before it touches the page. Then the page write, the new proposal status and the
 * change record are committed together at the end. The helpers work on the same connection inside
 * the transaction opened by the public function, and mark_destructive is the one helper that
 * commits it. Errors travel up as WikiMcpError values.
 */
#include "qel_exec_wiki/wiki/apply.hpp"

#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/args.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_exec_wiki/wiki/write.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::wiki::apply {
namespace {

namespace db = qel_exec_core::db;
namespace log = qel_observability;
namespace repo = repository;
using page_write::WriteResult;
constexpr std::string_view kTarget = "qel_exec_wiki::wiki::apply";

// The lookup has two layers: the outer one is a failed query, the inner one an id with no row.
// They become different errors, so a caller can tell a broken database from a wrong id.
WriteResult<WikiProposal> read_proposal(sqlite3* conn, std::string_view id) {
  auto proposal = repo::proposals::get_proposal(conn, id);
  if (!proposal) return std::unexpected(WikiMcpError::repository(proposal.error()));
  if (!*proposal) return std::unexpected(WikiMcpError::proposal_not_found(std::string(id)));
  return std::move(**proposal);
}

// A "content" key that is present but null passes this function and is refused by
// parse_page_content, which accepts only an object. Stored content is thus checked by the same
// rules as content from tool arguments.
WriteResult<page_write::PageContent> content_of(const WikiProposal& proposal) {
  if (!proposal.diff.is_object()) {
    return std::unexpected(WikiMcpError::invalid_arguments("diff proposal'а должен быть JSON-объектом"));
  }
  const auto content = proposal.diff.find("content");
  if (content == proposal.diff.end()) {
    return std::unexpected(WikiMcpError::invalid_arguments("diff proposal'а не содержит ключа 'content'"));
  }
  return args::parse_page_content(*content);
}

// The page write of the proposal; gives the page id.
WriteResult<std::string> write_page(sqlite3* conn, const WikiProposal& proposal, const page_write::PageContent& content,
                                    const qel_platform::Clock& clock, qel_platform::Random& random) {
  // Taken once, so the branch that runs stamps its page write with a single time.
  const std::string now = page_write::now_text(clock);
  if (proposal.proposal_kind == ProposalKind::Update) {
    auto current = repo::pages::get_page(conn, proposal.target_page_id);
    if (!current) return std::unexpected(WikiMcpError::repository(current.error()));
    // The spans of the page as it stands now are passed next to those of the proposal. A page that
    // is not found is no error at this point: empty spans take their place and update_page is left
    // to answer for it.
    const PageUpdate update = page_write::page_update_from_content(
        content, proposal.restored_spans, *current ? (*current)->restored_spans : PageSpans{});
    auto updated = repo::pages::update_page(conn, proposal.target_page_id, update, now);
    if (!updated) return std::unexpected(WikiMcpError::repository(updated.error()));
    // Links are drawn from the written body, that is body_compiled combined with the restored
    // spans, and not from the raw content. The update branch relinks an existing page, while the
    // create branch below only inserts links.
    if (auto linked = page_write::relink(conn, updated->id, page_write::written_body(content.body_compiled, proposal.restored_spans)); !linked) {
      return std::unexpected(std::move(linked.error()));
    }
    return updated->id;
  }
  // A create proposal may already name its page id, which is then used as it is. Only an empty
  // target leads to a generated id.
  std::string id = proposal.target_page_id.empty()
                       ? page_write::new_page_id(conn, content.concept_id,
                                                 proposal.restored_spans.text("concept_id"), random)
                       : proposal.target_page_id;
  auto inserted = repo::pages::insert_page(
      conn, page_write::new_page_from_content(std::move(id), content, proposal.restored_spans), now);
  if (!inserted) return std::unexpected(WikiMcpError::repository(inserted.error()));
  // The id string was moved into the insert, so from here on the id is taken from the inserted
  // row.
  if (auto linked = page_write::insert_auto_links(conn, inserted->id,
                                                       page_write::written_body(content.body_compiled, proposal.restored_spans)); !linked) {
    return std::unexpected(std::move(linked.error()));
  }
  return inserted->id;
}

// Held as a large deletion, or one against the page as it stands now: the
// page may have grown since the proposal was made.
WriteResult<bool> cuts_page(sqlite3* conn, const WikiProposal& proposal, const page_write::PageContent& content) {
  // A mark already held settles the matter without reading the page, even if the page has since
  // become shorter.
  if (proposal.guard_reason == GuardReason::Destructive) return true;
  // A proposal that creates a page has no earlier text to cut.
  if (proposal.proposal_kind != ProposalKind::Update) return false;
  auto page = repo::pages::get_page(conn, proposal.target_page_id);
  if (!page) return std::unexpected(WikiMcpError::repository(page.error()));
  return write::guard_now(*page, page_write::written_body(content.body_compiled, proposal.restored_spans)) ==
         GuardReason::Destructive;
}

// Needs the caller's open transaction, since it makes several writes and commits none of them. The
// order matters: the earlier snapshot must be read before write_page changes the row, and the
// later one after it.
WriteResult<ApplyOutcome> apply_checked(sqlite3* conn, const WikiProposal& proposal,
                                        const page_write::PageContent& content, std::string_view actor,
                                        const qel_platform::Clock& clock, qel_platform::Random& random) {
  // Stays empty for a created page, so its change record has no earlier state.
  std::optional<Json> before;
  if (proposal.proposal_kind == ProposalKind::Update) {
    auto snapshot = repo::pages::snapshot_of(conn, proposal.target_page_id);
    if (!snapshot) return std::unexpected(WikiMcpError::repository(snapshot.error()));
    before = std::move(*snapshot);
  }
  auto page_id = write_page(conn, proposal, content, clock, random);
  if (!page_id) return std::unexpected(std::move(page_id.error()));
  // Once this status is committed, a second apply of the same proposal stops at the Pending check.
  if (auto marked = repo::proposals::set_status(conn, proposal.id, ProposalStatus::Applied, page_write::now_text(clock),
                                                std::nullopt);
      !marked) {
    return std::unexpected(WikiMcpError::repository(marked.error()));
  }
  // Read back from the database rather than built from the content, so the record holds what was
  // really stored.
  auto after = repo::pages::snapshot_of(conn, *page_id);
  if (!after) return std::unexpected(WikiMcpError::repository(after.error()));
  // The record links the change to its proposal, trace and actor, and its kind follows the
  // proposal kind. Its id goes back to the caller in the outcome.
  auto change_id = page_write::record_change(
      conn,
      {.page_id = *page_id,
       .change_kind = proposal.proposal_kind == ProposalKind::Update ? ChangeKind::Update : ChangeKind::Create,
       .payload_before = std::move(before),
       .payload_after = std::move(*after),
       .proposal_id = proposal.id,
       .actor = std::string(actor),
       .trace_id = proposal.source_trace_id,
       .significance = proposal.significance,
       .confidence = proposal.confidence,
       .auto_decision = Decision::SoftCommit},
      clock);
  if (!change_id) return std::unexpected(std::move(change_id.error()));
  return ApplyOutcome{*page_id, *change_id};
}

// Used for failures to begin or commit, so these surface as the sqlite kind and not as repository
// errors.
std::unexpected<WikiMcpError> database_failure(const db::ClientDbError& error) {
  return std::unexpected(WikiMcpError::sqlite(error));
}

// Commits the caller's transaction, so it may run only while nothing else has been written in it;
// otherwise that work would be stored too. The transaction is finished afterwards, and the caller
// must return.
WriteResult<void> mark_destructive(sqlite3* conn, std::string_view proposal_id, db::Transaction& transaction) {
  if (auto marked = repo::proposals::set_guard(conn, proposal_id, GuardReason::Destructive); !marked) {
    return std::unexpected(WikiMcpError::repository(marked.error()));
  }
  if (auto committed = transaction.commit(); !committed) return database_failure(committed.error());
  return {};
}

}  // namespace

WriteResult<ApplyOutcome> apply_pending_proposal(sqlite3* conn, std::string_view proposal_id, std::string_view actor,
                                                 bool confirm_large_deletion, const qel_platform::Clock& clock,
                                                 qel_platform::Random& random) {
  // Immediate mode takes SQLite's write lock at the start. No other connection can resolve the
  // proposal or change the page between the checks below and the commit.
  auto transaction = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!transaction) return database_failure(transaction.error());
  auto proposal = read_proposal(conn, proposal_id);
  if (!proposal) return std::unexpected(std::move(proposal.error()));
  // Anything but Pending is refused, and the error carries the status found. Unlike a repeated
  // reject, a repeated apply is an error.
  if (proposal->status != ProposalStatus::Pending) return std::unexpected(WikiMcpError::already_resolved(proposal->status));
  auto content = content_of(*proposal);
  if (!content) return std::unexpected(std::move(content.error()));
  auto cuts = cuts_page(conn, *proposal, *content);
  if (!cuts) return std::unexpected(std::move(cuts.error()));
  // The confirmation matters only when there is a cut; passing true for a harmless change has no
  // effect.
  if (*cuts && !confirm_large_deletion) {
    log::warn(kTarget, "wiki apply_pending_proposal refused: large deletion not confirmed",
              {{"proposal_id", proposal->id}, {"page_id", proposal->target_page_id}, {"actor", actor}});
    // Marked as the cut it now is, so that the review asks for the confirmation.
    if (proposal->guard_reason != GuardReason::Destructive) {
      // Committed on its own because the refusal below returns without reaching the final commit,
      // and the mark would not be kept. On the next attempt cuts_page answers from the mark alone.
      if (auto marked = mark_destructive(conn, proposal->id, *transaction); !marked) return std::unexpected(marked.error());
    }
    return std::unexpected(WikiMcpError::large_deletion_unconfirmed(proposal->id));
  }
  auto outcome = apply_checked(conn, *proposal, *content, actor, clock, random);
  if (!outcome) return outcome;
  // The success line is logged only after the commit, so it never announces a change that was not
  // stored.
  if (auto committed = transaction->commit(); !committed) return database_failure(committed.error());
  log::info(kTarget, "wiki apply_pending_proposal ok",
            {{"proposal_id", proposal->id}, {"page_id", outcome->page_id}, {"change_id", outcome->change_id}, {"actor", actor}});
  return outcome;
}

// The result tells whether the proposal had been rejected before: true means nothing was changed,
// false means this call rejected it.
WriteResult<bool> reject_pending_proposal(sqlite3* conn, std::string_view proposal_id,
                                          const std::optional<std::string>& reason, const qel_platform::Clock& clock) {
  auto transaction = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!transaction) return database_failure(transaction.error());
  auto proposal = read_proposal(conn, proposal_id);
  if (!proposal) return std::unexpected(std::move(proposal.error()));
  switch (proposal->status) {
    case ProposalStatus::Rejected:
      log::debug(kTarget, "reject_pending_proposal no-op (already rejected)", {{"proposal_id", proposal->id}});
      // The reason given with a repeated reject is dropped; the stored one stays as it was.
      return true;
    case ProposalStatus::Applied:
    case ProposalStatus::Expired: return std::unexpected(WikiMcpError::already_resolved(proposal->status));
    case ProposalStatus::Pending: break;
  }
  if (auto marked = repo::proposals::set_status(conn, proposal->id, ProposalStatus::Rejected, page_write::now_text(clock), reason);
      !marked) {
    return std::unexpected(WikiMcpError::repository(marked.error()));
  }
  if (auto committed = transaction->commit(); !committed) return database_failure(committed.error());
  log::info(kTarget, "wiki reject_pending_proposal ok", {{"proposal_id", proposal->id}});
  return false;
}

}  // namespace qel_exec_wiki::wiki::apply
