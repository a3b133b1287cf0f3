// The questions the window asks before the assistant's apply of a proposal
// or undo of a change that meets a guard of the page as it stands then: a
// large deletion, in the words of the window's own review with the page's
// title and how much of it goes, or a page the user protected.
#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_exec_wiki/wiki/auto_link.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_exec_wiki/wiki/write.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {
namespace {

namespace repo = wiki::repository;
constexpr std::string_view kQuestion = "Правка удалит большую часть страницы. Применить?";

// What a write would leave of a page: the page as it stands (none when
// there is none), the body after it and whether it was held as a cut. The
// bodies are counted as the service wrote them, as the guard measures them.
struct Edit {
  std::optional<wiki::WikiPage> page;
  std::string title;
  std::string after;
  bool held_as_cut = false;
};

std::string cut_question(const Edit& edit) {
  const std::string before =
      edit.page ? wiki::page_write::written_body(edit.page->body_compiled, edit.page->restored_spans) : std::string();
  const std::size_t chars_before = qel_base::unicode::count_scalars(before);
  const std::size_t chars_after = qel_base::unicode::count_scalars(edit.after);
  const std::size_t links_before = wiki::auto_link::extract_links(before).size();
  const std::size_t links_after = wiki::auto_link::extract_links(edit.after).size();
  const std::size_t gone = chars_before > chars_after ? chars_before - chars_after : 0;
  const std::size_t percent = chars_before == 0 ? 0 : gone * 100 / chars_before;
  std::string text = fmt::format("Страница «{}»: знаков было {}, останется {} (удаляется {} %)", edit.title,
                                 chars_before, chars_after, percent);
  if (links_after < links_before) {
    text += fmt::format("; ссылок на другие страницы было {}, останется {}", links_before, links_after);
  }
  return text + ". " + std::string(kQuestion);
}

// The question of the edit's guard; none for an edit that meets none, and
// for a cut that the call does not confirm (it is refused unchanged).
std::optional<std::string> question_of(const Edit& edit, bool cut_confirmed) {
  const auto guard = edit.held_as_cut ? std::optional(wiki::GuardReason::Destructive)
                                      : wiki::write::guard_now(edit.page, edit.after);
  if (guard == wiki::GuardReason::Destructive) {
    if (!cut_confirmed) return std::nullopt;
    return cut_question(edit);
  }
  if (guard == wiki::GuardReason::Protected) {
    return fmt::format("Страница «{}» защищена от автоматических изменений, а ассистент меняет её. Применить?",
                       edit.title);
  }
  return std::nullopt;
}

std::optional<wiki::WikiPage> page_now(sqlite3* conn, std::string_view id) {
  auto page = repo::pages::get_page(conn, id);
  if (!page || !*page) return std::nullopt;
  return std::move(**page);
}

// A pending proposal's edit of its page; none for one that cannot be read
// or no longer waits (the apply then fails on its own).
std::optional<Edit> proposal_edit(sqlite3* conn, std::string_view proposal_id) {
  auto proposal = repo::proposals::get_proposal(conn, proposal_id);
  if (!proposal || !*proposal) return std::nullopt;
  const wiki::WikiProposal& held = **proposal;
  if (held.status != wiki::ProposalStatus::Pending) return std::nullopt;
  const Json* body = diff_content(held.diff, "body_compiled");
  Edit edit{.title = held.target_page_id,
            .after = body ? wiki::page_write::written_body(body->get_ref<const std::string&>(), held.restored_spans)
                          : std::string(),
            .held_as_cut = held.guard_reason == wiki::GuardReason::Destructive};
  if (const Json* title = diff_content(held.diff, "title")) edit.title = title->get<std::string>();
  if (held.proposal_kind == wiki::ProposalKind::Update) edit.page = page_now(conn, held.target_page_id);
  if (edit.page) edit.title = edit.page->title;
  return edit;
}

// An undo's edit of its page: a created page goes, another goes back to the
// body before the change; none for a change or page that cannot be read.
std::optional<Edit> undo_edit(sqlite3* conn, std::int64_t change_id) {
  auto change = repo::changes::get_change(conn, change_id);
  if (!change || !*change) return std::nullopt;
  const wiki::WikiChange& logged = **change;
  Edit edit{.page = page_now(conn, logged.page_id), .title = logged.page_id};
  if (!edit.page) return std::nullopt;
  edit.title = edit.page->title;
  if (logged.change_kind == wiki::ChangeKind::Create) return edit;
  edit.after = wiki::page_write::written_body(edit.page->body_compiled, edit.page->restored_spans);
  if (logged.payload_before && logged.payload_before->is_object()) {
    const Json& before = *logged.payload_before;
    const auto body = before.find("body_compiled");
    const auto spans = before.find("restored_spans");
    if (body != before.end() && body->is_string()) {
      edit.after = wiki::page_write::written_body(body->get_ref<const std::string&>(),
                                                  spans == before.end() ? wiki::PageSpans{} : wiki::page_spans_from(*spans));
    }
  }
  return edit;
}

}  // namespace

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

awaitable<std::optional<std::string>> apply_question(const Json& arguments, const WikiMcpDeps& deps) {
  if (!arguments.is_object()) co_return std::nullopt;
  const auto id = arguments.find("proposal_id");
  if (id == arguments.end() || !id->is_string()) co_return std::nullopt;
  // Without the flag a cut is refused before it changes anything.
  const bool flagged = arguments.value("confirm_large_deletion", false) == true;
  std::optional<Edit> edit;
  {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    edit = proposal_edit(guard.connection(), id->get_ref<const std::string&>());
  }
  if (!edit) co_return std::nullopt;
  co_return question_of(*edit, flagged);
}

awaitable<std::optional<std::string>> undo_question(const Json& arguments, const WikiMcpDeps& deps) {
  if (!arguments.is_object()) co_return std::nullopt;
  const auto id = arguments.find("change_id");
  if (id == arguments.end() || !id->is_number_integer()) co_return std::nullopt;
  std::optional<Edit> edit;
  {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    edit = undo_edit(guard.connection(), id->get<std::int64_t>());
  }
  if (!edit) co_return std::nullopt;
  co_return question_of(*edit, true);
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::wiki_mcp::handlers
