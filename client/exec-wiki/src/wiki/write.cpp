/*
 * Decides what becomes of a requested wiki write and carries it out. write_locked loads the page,
 * checks the page id and runs the guards; a guard that fires sends the write to human review
 * whatever its levels are. Otherwise threshold maps significance and confidence to a rejection, a
 * pending proposal or a direct commit. A direct commit goes through committed, whose transaction
 * keeps the page, its links and the change row together. The answer is JSON whose "decision" names
 * the outcome.
 */
#include "qel_exec_wiki/wiki/write.hpp"

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/contour3.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/auto_link.hpp"
#include "qel_exec_wiki/wiki/page_id_secrets.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::wiki::write {
namespace {

namespace db = qel_exec_core::db;
namespace log = qel_observability;
namespace repo = repository;
using page_write::WriteArgs;
using page_write::WriteResult;
constexpr std::string_view kTarget = "qel_exec_wiki::wiki_mcp::handlers";
// soft_commit stores this as the actor of a change and evaluate_guards passes it to the baseline
// lookup, so both must use the same string.
constexpr std::string_view kActor = "wiki.write";
constexpr std::size_t kMaxPageId = 256;

// A search that fails counts as a match, so page_id_hint refuses an id it could not check.
bool found_in(const qel_base::regex::Regex& pattern, std::string_view text) {
  auto match = pattern.find(text);
  return !match || match->has_value();
}

// Guards protect existing content, so a creation, or an update whose page was not found, has none.
WriteResult<std::optional<GuardReason>> evaluate_guards(sqlite3* conn, const WriteArgs& args,
                                                        const std::optional<WikiPage>& current,
                                                        const qel_platform::Clock& clock) {
  if (!args.is_update || !current) return std::nullopt;
  const std::string body = page_write::written_body(args.content.body_compiled, args.restored_spans);
  const auto now = guard_now(current, body);
  // Only Destructive returns at once. Protected is kept in now, because the baseline comparison
  // may still turn it into Destructive.
  if (now == GuardReason::Destructive) return now;
  const std::string since = page_write::time_text(clock.now() - std::chrono::hours{24});
  // Comparing with the page as it was before recent changes catches a series of small cuts. Going
  // from 100 to 80 to 64 characters passes each single step, since 640 is not below 560, but 64
  // against 100 gives 640 < 700 and is destructive.
  auto baseline = repo::changes::baseline_before_recent_changes(conn, *current, kActor, since);
  if (!baseline) return std::unexpected(WikiMcpError::repository(baseline.error()));
  if (*baseline && (*baseline)->is_object()) {
    const auto old_body = (*baseline)->find("body_compiled");
    const auto old_spans = (*baseline)->find("restored_spans");
    const PageSpans spans = old_spans == (*baseline)->end() ? PageSpans{} : page_spans_from(*old_spans);
    if (old_body != (*baseline)->end() && old_body->is_string() &&
        is_destructive_edit(page_write::written_body(old_body->get_ref<const std::string&>(), spans), body)) {
      return GuardReason::Destructive;
    }
  }
  // At this point now is either Protected or empty.
  return now;
}

WriteResult<Json> hold_for_review(sqlite3* conn, const WriteArgs& args, GuardReason guard, const qel_platform::Clock& clock,
                                  qel_platform::Random& random) {
  // The literal true marks the proposal as important, so list_pending places it ahead of ordinary
  // ones.
  auto proposal = page_write::create_proposal(conn, args, true, guard, clock, random);
  if (!proposal) return std::unexpected(std::move(proposal.error()));
  log::info(kTarget, "wiki.write held for human review", {{"proposal_id", proposal->id}, {"guard", text_of(guard)}});
  return Json{{"decision", "pending"}, {"proposal_id", proposal->id}, {"guard", text_of(guard)}};
}

// Must run inside the caller's transaction, since it writes the page, its links and the change row
// in turn. An update needs args.page_id to be set, as it is dereferenced without a test.
WriteResult<Json> soft_commit(sqlite3* conn, const WriteArgs& args, const std::optional<WikiPage>& current,
                              const qel_platform::Clock& clock, qel_platform::Random& random) {
  std::optional<Json> before;
  // Taken from the page as loaded before the write; this is the payload_before that an undo
  // restores. A creation has none.
  if (current) before = change_snapshot(*current);
  const std::string now = page_write::now_text(clock);
  std::string id;
  if (args.is_update) {
    const PageUpdate update = page_write::page_update_from_content(args.content, args.restored_spans,
                                                                   current ? current->restored_spans : PageSpans{});
    auto updated = repo::pages::update_page(conn, *args.page_id, update, now);
    if (!updated) return std::unexpected(WikiMcpError::repository(updated.error()));
    id = updated->id;
    if (auto linked = page_write::relink(conn, id, page_write::written_body(args.content.body_compiled, args.restored_spans)); !linked) {
      return std::unexpected(std::move(linked.error()));
    }
  } else {
    id = args.page_id ? *args.page_id
                      : page_write::new_page_id(conn, args.content.concept_id,
                                                args.restored_spans.text("concept_id"), random);
    auto inserted =
        repo::pages::insert_page(conn, page_write::new_page_from_content(id, args.content, args.restored_spans), now);
    if (!inserted) return std::unexpected(WikiMcpError::repository(inserted.error()));
    if (auto linked = page_write::insert_auto_links(conn, id, page_write::written_body(args.content.body_compiled, args.restored_spans)); !linked) {
      return std::unexpected(std::move(linked.error()));
    }
  }
  // Read back from the database after the write, so the change row records what was stored and not
  // what was asked for.
  auto after = repo::pages::snapshot_of(conn, id);
  if (!after) return std::unexpected(WikiMcpError::repository(after.error()));
  auto change_id = page_write::record_change(conn,
                                             {.page_id = id,
                                              .change_kind = args.is_update ? ChangeKind::Update : ChangeKind::Create,
                                              .payload_before = std::move(before),
                                              .payload_after = std::move(*after),
                                              .actor = std::string(kActor),
                                              .trace_id = args.source_trace_id,
                                              .significance = args.significance,
                                              .confidence = args.confidence,
                                              .auto_decision = Decision::SoftCommit},
                                             clock);
  if (!change_id) return std::unexpected(std::move(change_id.error()));
  log::info(kTarget, "wiki.write soft_commit", {{"page_id", id}, {"change_id", *change_id}});
  return Json{{"decision", "soft_commit"}, {"page_id", id}, {"change_id", *change_id}};
}

// A failed soft_commit returns before the commit, so a page is not kept without the change row
// that makes it undoable.
WriteResult<Json> committed(sqlite3* conn, const WriteArgs& args, const std::optional<WikiPage>& current,
                            const qel_platform::Clock& clock, qel_platform::Random& random) {
  auto transaction = db::Transaction::begin(conn, db::Transaction::Mode::Deferred);
  if (!transaction) return std::unexpected(WikiMcpError::sqlite(transaction.error()));
  auto result = soft_commit(conn, args, current, clock, random);
  if (!result) return result;
  if (auto done = transaction->commit(); !done) return std::unexpected(WikiMcpError::sqlite(done.error()));
  return result;
}

}  // namespace

// Higher significance needs more care and low confidence counts against a write. Low with Medium
// confidence commits directly, Medium with Low is rejected, and High with Medium becomes a pending
// proposal marked important.
MatrixCell threshold(Level significance, Level confidence) {
  switch (significance) {
    case Level::Low:
      return confidence == Level::Low ? MatrixCell{Decision::Pending, false} : MatrixCell{Decision::SoftCommit, false};
    case Level::Medium:
      return confidence == Level::Low ? MatrixCell{Decision::AutoReject, false} : MatrixCell{Decision::Pending, false};
    case Level::High:
      return confidence == Level::Low ? MatrixCell{Decision::AutoReject, false} : MatrixCell{Decision::Pending, true};
  }
  // Reached only by a significance outside the three levels, which is rejected.
  return {Decision::AutoReject, false};
}

bool is_destructive_edit(std::string_view old_body, std::string_view new_body) {
  const std::size_t a = qel_base::unicode::count_scalars(old_body);
  const std::size_t b = qel_base::unicode::count_scalars(new_body);
  // True when less than 70 percent of the text remains, in whole numbers: from 100 characters, 69
  // gives 690 < 700 and is destructive, while 70 gives 700 and is not. Counting scalars instead of
  // bytes keeps the measure equal for Cyrillic and Latin text.
  if (a > 0 && 10 * b < 7 * a) return true;
  const std::size_t lost_from = auto_link::extract_links(old_body).size();
  const std::size_t kept = auto_link::extract_links(new_body).size();
  // The first test keeps the unsigned subtraction from wrapping when links were added. Only the
  // number matters: 5 links down to 2 is destructive, 5 to 3 is not, and swapping three links for
  // three others goes unnoticed.
  return lost_from > kept && lost_from - kept >= 3;
}

// Destructive is tested first, so a heavy cut to a protected page is reported as Destructive and
// not as Protected.
std::optional<GuardReason> guard_now(const std::optional<WikiPage>& page, std::string_view new_body) {
  if (!page) return std::nullopt;
  if (is_destructive_edit(page_write::written_body(page->body_compiled, page->restored_spans), new_body)) {
    return GuardReason::Destructive;
  }
  if (page->is_protected) return GuardReason::Protected;
  return std::nullopt;
}

WriteResult<void> page_id_hint(std::string_view page_id, bool is_update) {
  bool ok = page_id.size() <= kMaxPageId;
  for (const char c : page_id) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  }
  // Once ok is false the short circuit skips the remaining pattern and secret checks.
  ok = ok && !found_in(qel_exec_core::anonymizer::contour3::PSEUDONYM_RE, page_id);
  for (const auto& entry : qel_exec_core::anonymizer::regex_pack::builtin_patterns()) {
    ok = ok && !found_in(entry.pattern, page_id);
  }
  ok = ok && !page_id_secrets::holds_secret(page_id);
  if (ok) return {};
  // Quotes nothing of the hint: it may hold a secret.
  std::string text =
      "'page_id' должен состоять из a-z, 0-9, _ и - (до 256 знаков) и не содержать личных данных, секретов или "
      "псевдонимов. ";
  // The advice depends on the call: an update needs the id of an existing page, while a creation
  // can leave the id out and have one generated.
  text += is_update ? "Для обновления укажите идентификатор существующей страницы из wiki.search или wiki.read."
                    : "При создании повторите вызов без page_id — идентификатор будет создан автоматически.";
  return std::unexpected(WikiMcpError::invalid_arguments(std::move(text)));
}

WriteResult<Json> write_locked(sqlite3* conn, const WriteArgs& args, const qel_platform::Clock& clock,
                               qel_platform::Random& random) {
  std::optional<WikiPage> current;
  if (args.page_id && args.is_update) {
    auto page = repo::pages::get_page(conn, *args.page_id);
    if (!page) return std::unexpected(WikiMcpError::repository(page.error()));
    current = std::move(*page);
  }
  // An id that already names a page is accepted as it stands. Only one chosen for a new page, or
  // one that matched no page on update, goes through the checks.
  if (args.page_id && (!args.is_update || !current)) {
    if (auto hint = page_id_hint(*args.page_id, args.is_update); !hint) return std::unexpected(std::move(hint.error()));
  }
  // Runs before the matrix, so a guarded edit is held for review even where its levels would have
  // committed or rejected it.
  auto guard = evaluate_guards(conn, args, current, clock);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (*guard) return hold_for_review(conn, args, **guard, clock, random);
  const MatrixCell cell = threshold(args.significance, args.confidence);
  switch (cell.decision) {
    case Decision::AutoReject:
      log::debug(kTarget, "wiki.write auto_reject");
      // Nothing is stored for a rejected write; the answer is its only result besides a debug log
      // line.
      return Json{{"decision", "auto_reject"}};
    case Decision::Pending: {
      auto proposal = page_write::create_proposal(conn, args, cell.important, std::nullopt, clock, random);
      if (!proposal) return std::unexpected(std::move(proposal.error()));
      log::info(kTarget, "wiki.write pending", {{"proposal_id", proposal->id}});
      return Json{{"decision", "pending"}, {"proposal_id", proposal->id}};
    }
    case Decision::SoftCommit: break;
  }
  return committed(conn, args, current, clock, random);
}

}  // namespace qel_exec_wiki::wiki::write
