// wiki.write, the review queue, undo and the anonymisation preview.
#include "qel_exec_core/anonymizer/contour3.hpp"
#include "qel_exec_wiki/wiki/apply.hpp"
#include "qel_exec_wiki/wiki/args.hpp"
#include "qel_exec_wiki/wiki/masked_snippet.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_exec_wiki/wiki/undo.hpp"
#include "qel_exec_wiki/wiki/write.hpp"
#include "qel_observability/log.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {
namespace {

namespace log = qel_observability;
namespace repo = wiki::repository;
using wiki::WikiMcpError;
constexpr std::string_view kHandlersWriteTarget = "qel_exec_wiki::wiki_mcp::handlers";
// Limits only the summaries sent back; the count of pending proposals is still reported in full.
constexpr std::size_t kShownProposals = 20;

}  // namespace

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

const Json* diff_content(const Json& diff, std::string_view key) {
  // The pointer returned leads into `diff` and is valid only while that lives unchanged. A diff
  // without an object "content", an absent member and a member that is not a string all give null,
  // so callers need a single test.
  if (!diff.is_object()) return nullptr;
  const auto content = diff.find("content");
  if (content == diff.end() || !content->is_object()) return nullptr;
  const auto value = content->find(key);
  return value == content->end() || !value->is_string() ? nullptr : &*value;
}

Json proposal_summary(const wiki::WikiProposal& proposal, const wiki::SnippetMasker& masker) {
  const wiki::PageSpans& spans = proposal.restored_spans;
  const auto shown = [&](std::string_view field) {
    const Json* text = diff_content(proposal.diff, field);
    // A text the proposal does not carry is reported as null, which keeps it apart from one that
    // is present and empty.
    return text ? Json(masker.shown(text->get_ref<const std::string&>(), spans.text(field))) : Json(nullptr);
  };
  // The body goes through snippet() for the preview, while the title and the concept id are given
  // through shown(). Both use the spans stored with the proposal.
  const Json* body = diff_content(proposal.diff, "body_compiled");
  return Json{{"proposal_id", proposal.id},
              {"proposal_kind", wiki::text_of(proposal.proposal_kind)},
              {"target_page_id", proposal.target_page_id},
              {"guard_reason", proposal.guard_reason ? Json(wiki::text_of(*proposal.guard_reason)) : Json(nullptr)},
              {"important", proposal.important},
              {"created_at", proposal.created_at},
              {"title", shown("title")},
              {"concept_id", shown("concept_id")},
              {"body_preview", body ? Json(masker.snippet(body->get_ref<const std::string&>(), spans.text("body_compiled")))
                                    : Json(nullptr)}};
}

awaitable<ToolResult> write(const Json& arguments, const WikiMcpDeps& deps, const Restored& restored) {
  // Copies, because the arguments are const and keep_list_items_storable() may change a list item
  // together with its spans.
  Json storable = arguments;
  Restored spans = restored;
  // Must come before parsing: the content parsed below and the spans attached to it have to
  // describe the same strings. With the original arguments a span could refer to an item that has
  // since been put back.
  if (spans) keep_list_items_storable(storable, *spans);
  auto parsed = wiki::args::parse_write_args(storable);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  // A call that came another way keeps its texts of unknown origin.
  if (spans) parsed->restored_spans = wiki::page_write::content_spans(parsed->content, *spans, "/content");
  // Taken only once the arguments have parsed, so a malformed call never waits for the database.
  // The guard then covers the whole write.
  auto locking = deps.db->lock();
  auto guard = co_await std::move(locking);
  co_return wiki::write::write_locked(guard.connection(), *parsed, *deps.clock, *deps.random);
}

awaitable<ToolResult> list_proposals(const Json& arguments, const WikiMcpDeps& deps) {
  if (auto object = wiki::args::require_object(arguments); !object) co_return std::unexpected(std::move(object.error()));
  auto masker = co_await wiki::SnippetMasker::load(*deps.db);
  if (!masker) co_return std::unexpected(std::move(masker.error()));
  std::optional<repo::RepoResult<std::vector<wiki::WikiProposal>>> pending;
  {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    // The result is kept outside the block, so the summaries are built and masked after the lock
    // is released.
    pending = repo::proposals::list_pending(guard.connection());
  }
  if (!*pending) co_return std::unexpected(WikiMcpError::repository(pending->error()));
  const std::size_t total = (*pending)->size();
  // With 23 pending proposals 20 are shown, "truncated" is true and "total_pending" is 23; with
  // exactly 20 nothing is truncated. The ones shown are the first in the order of list_pending().
  const std::size_t shown = std::min(total, kShownProposals);
  Json proposals = Json::array();
  for (std::size_t i = 0; i < shown; ++i) proposals.push_back(proposal_summary((**pending)[i], *masker));
  log::debug(kHandlersWriteTarget, "wiki.list_proposals ok", {{"total", total}, {"shown", shown}, {"truncated", shown < total}});
  co_return Json{{"proposals", std::move(proposals)}, {"truncated", shown < total}, {"total_pending", total}};
}

// The user's answer arrives as a parameter and is never read from the arguments, so the caller of
// the tool cannot supply it there.
awaitable<ToolResult> apply_proposal(const Json& arguments, const WikiMcpDeps& deps, bool user_confirmed) {
  if (auto object = wiki::args::require_object(arguments); !object) co_return std::unexpected(std::move(object.error()));
  auto id = wiki::args::arg_string(arguments, "proposal_id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto confirm = wiki::args::arg_bool(arguments, "confirm_large_deletion");
  if (!confirm) co_return std::unexpected(std::move(confirm.error()));
  auto locking = deps.db->lock();
  auto guard = co_await std::move(locking);
  // The large deletion is confirmed only when both the flag and the user's answer are true; either
  // one alone passes false. The proposal is looked up and applied under the same guard.
  auto outcome = wiki::apply::apply_pending_proposal(guard.connection(), *id, "wiki.apply_proposal",
                                                     *confirm && user_confirmed, *deps.clock, *deps.random);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return Json{{"page_id", outcome->page_id}, {"change_id", outcome->change_id}};
}

awaitable<ToolResult> reject_proposal(const Json& arguments, const WikiMcpDeps& deps) {
  if (auto object = wiki::args::require_object(arguments); !object) co_return std::unexpected(std::move(object.error()));
  auto id = wiki::args::arg_string(arguments, "proposal_id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto reason = wiki::args::arg_opt_string(arguments, "reason");
  if (!reason) co_return std::unexpected(std::move(reason.error()));
  auto locking = deps.db->lock();
  auto guard = co_await std::move(locking);
  // Any failure to reject comes back as the tool's error, so "success" is never sent as false.
  auto rejected = wiki::apply::reject_pending_proposal(guard.connection(), *id, *reason, *deps.clock);
  if (!rejected) co_return std::unexpected(std::move(rejected.error()));
  co_return Json{{"success", true}};
}

// Undoes one change and uses the same visit to the database to expire stale ones.
awaitable<ToolResult> undo(const Json& arguments, const WikiMcpDeps& deps) {
  if (auto object = wiki::args::require_object(arguments); !object) co_return std::unexpected(std::move(object.error()));
  auto change_id = wiki::args::arg_positive_int(arguments, "change_id");
  if (!change_id) co_return std::unexpected(std::move(change_id.error()));
  auto locking = deps.db->lock();
  auto guard = co_await std::move(locking);
  // One reading of the clock serves both steps, so the undo and the expiry judge age by the same
  // moment.
  const std::string now = wiki::page_write::now_text(*deps.clock);
  // Runs before the expiry, which could otherwise deal with the requested change before the undo
  // has looked at it. Its error is not returned yet, so the expiry happens after a failed undo as
  // well.
  auto undone = wiki::undo::undo_change(guard.connection(), *change_id, now);
  // A failure here is only logged: the undo has its own result by now, and the caller must get
  // that one.
  if (auto expired = repo::changes::expire_stale_changes(guard.connection(), now); !expired) {
    log::warn(kHandlersWriteTarget, "wiki.undo: expire_stale_changes failed (ignored)",
              {{"error", qel_exec_core::db::to_string(expired.error())}});
  }
  // Only now is the outcome of the undo itself reported.
  if (!undone) co_return std::unexpected(undone.error().to_tool_error());
  log::info(kHandlersWriteTarget, "wiki.undo ok",
            {{"change_id", *change_id}, wiki::undo::restored_page_field(*undone)});
  Json out{{"success", true}};
  // An undo may succeed without a page to name. The member is then left out, not set to null.
  if (*undone) out["restored_page_id"] = **undone;
  co_return out;
}

// Needs no database: the preview depends on the arguments and the restored spans alone, and
// nothing is stored.
awaitable<ToolResult> deep_anonymize_preview(const Json& arguments, const Restored& restored) {
  if (auto object = wiki::args::require_object(arguments); !object) co_return std::unexpected(std::move(object.error()));
  const auto text = arguments.find("runbook_text");
  if (text == arguments.end()) co_return std::unexpected(WikiMcpError::invalid_arguments("'runbook_text' обязательно"));
  if (!text->is_string()) {
    co_return std::unexpected(WikiMcpError::invalid_arguments("'runbook_text' должно быть строкой"));
  }
  // The text arrives with the values behind its pseudonyms restored: those
  // spans are masked again before the rewrites, so that none of them can
  // alter a real value out of reach of the masking. What the service wrote
  // in the clear stays as written: masking a value wherever it occurs would
  // tell the service which of its guesses is the value behind a pseudonym
  // it holds. A call that came another way had nothing restored into it.
  const wiki::Spans spans = restored ? wiki::spans_at(*restored, "/runbook_text") : wiki::Spans{};
  // With no spans there is nothing to mask again, and the text goes on to the structural step as
  // it was written.
  const auto masked = wiki::masked_by_spans(text->get_ref<const std::string&>(), spans);
  // Spans that do not fit the text stop the call. Going on would hand restored values to the
  // rewrites and into the answer.
  if (!masked) co_return std::unexpected(WikiMcpError::serialization("restored spans do not fit 'runbook_text'"));
  const auto staged = qel_exec_core::anonymizer::contour3::mask_structural(*masked);
  // Logs a length and counts only, never the text or what was found in it.
  log::debug("qel::wiki", "wiki.deep_anonymize_preview ok",
             {{"staged_len", staged.staged_text.size()},
              {"residual", staged.residual_findings.size()},
              {"numbers_generalized", staged.stats.numbers_generalized}});
  // Stays an empty array when nothing is left over, so the answer has the same shape either way.
  Json findings = Json::array();
  for (const auto& finding : staged.residual_findings) {
    findings.push_back(Json{{"category", finding.category},
                            {"matched_span", finding.matched_span},
                            {"matched_snippet", finding.matched_snippet}});
  }
  co_return Json{{"staged_text", staged.staged_text},
                 {"residual_findings", std::move(findings)},
                 {"stats",
                  {{"pseudonyms_replaced", staged.stats.pseudonyms_replaced},
                   {"numbers_generalized", staged.stats.numbers_generalized},
                   {"metadata_fields_touched", staged.stats.metadata_fields_touched}}}};
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::wiki_mcp::handlers
