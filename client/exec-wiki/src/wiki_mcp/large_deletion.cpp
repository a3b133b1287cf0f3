// The question the window asks before the assistant's apply of a proposal
// held as a large deletion: the words of the window's own review, with the
// page's title and how much of it goes.
#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_exec_wiki/wiki/auto_link.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {
namespace {

namespace repo = wiki::repository;
constexpr std::string_view kQuestion = "Правка удалит большую часть страницы. Применить?";

struct Cut {
  std::string title;
  std::size_t chars_before = 0;
  std::size_t chars_after = 0;
  std::size_t links_before = 0;
  std::size_t links_after = 0;
};

std::string question_of(const Cut& cut) {
  const std::size_t gone = cut.chars_before > cut.chars_after ? cut.chars_before - cut.chars_after : 0;
  const std::size_t percent = cut.chars_before == 0 ? 0 : gone * 100 / cut.chars_before;
  std::string text = fmt::format("Страница «{}»: знаков было {}, останется {} (удаляется {} %)", cut.title,
                                 cut.chars_before, cut.chars_after, percent);
  if (cut.links_after < cut.links_before) {
    text += fmt::format("; ссылок на другие страницы было {}, останется {}", cut.links_before, cut.links_after);
  }
  return text + ". " + std::string(kQuestion);
}

// The proposal's cut of its page as it stands now; none unless the proposal
// waits and was held as a large deletion.
std::optional<Cut> pending_cut(sqlite3* conn, std::string_view proposal_id) {
  auto proposal = repo::proposals::get_proposal(conn, proposal_id);
  if (!proposal || !*proposal) return std::nullopt;
  const wiki::WikiProposal& held = **proposal;
  if (held.status != wiki::ProposalStatus::Pending || held.guard_reason != wiki::GuardReason::Destructive) {
    return std::nullopt;
  }
  const Json* body = diff_content(held.diff, "body_compiled");
  const std::string after = body ? body->get<std::string>() : std::string();
  Cut cut{.title = held.target_page_id,
          .chars_after = qel_base::unicode::count_scalars(after),
          .links_after = wiki::auto_link::extract_links(after).size()};
  if (const Json* title = diff_content(held.diff, "title")) cut.title = title->get<std::string>();
  if (auto page = repo::pages::get_page(conn, held.target_page_id); page && *page) {
    cut.title = (*page)->title;
    cut.chars_before = qel_base::unicode::count_scalars((*page)->body_compiled);
    cut.links_before = wiki::auto_link::extract_links((*page)->body_compiled).size();
  }
  return cut;
}

}  // namespace

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

awaitable<std::optional<std::string>> large_deletion_question(const Json& arguments, const WikiMcpDeps& deps) {
  // Without the flag the apply is refused before it changes anything.
  if (!arguments.is_object() || arguments.value("confirm_large_deletion", false) != true) co_return std::nullopt;
  const auto id = arguments.find("proposal_id");
  if (id == arguments.end() || !id->is_string()) co_return std::nullopt;
  std::optional<Cut> cut;
  {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    cut = pending_cut(guard.connection(), id->get_ref<const std::string&>());
  }
  if (!cut) co_return std::nullopt;
  co_return question_of(*cut);
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::wiki_mcp::handlers
