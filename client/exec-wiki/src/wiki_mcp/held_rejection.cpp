// The question the window asks before the assistant rejects a proposal that
// the guards hold for the user's review (a protected page or a large
// deletion): the user, not the assistant, decides what becomes of it.
#include <fmt/format.h>

#include "qel_exec_wiki/wiki/repository.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {
namespace {

namespace repo = wiki::repository;

// The proposal's title when it waits under a guard; none otherwise, and for
// one that cannot be read (the rejection then fails on its own).
std::optional<std::string> held_title(sqlite3* conn, std::string_view proposal_id) {
  auto proposal = repo::proposals::get_proposal(conn, proposal_id);
  if (!proposal || !*proposal) return std::nullopt;
  const wiki::WikiProposal& held = **proposal;
  if (held.status != wiki::ProposalStatus::Pending || !held.guard_reason) return std::nullopt;
  const Json* title = diff_content(held.diff, "title");
  return title ? title->get<std::string>() : held.target_page_id;
}

}  // namespace

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> held_rejection_question(const Json& arguments,
                                                                                             const WikiMcpDeps& deps) {
  if (!arguments.is_object()) co_return std::nullopt;
  const auto id = arguments.find("proposal_id");
  if (id == arguments.end() || !id->is_string()) co_return std::nullopt;
  std::optional<std::string> title;
  {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    title = held_title(guard.connection(), id->get_ref<const std::string&>());
  }
  if (!title) co_return std::nullopt;
  co_return qel_exec_core::tool_invoke::DestructiveInfo{
      .human_summary = fmt::format("Ассистент отклоняет предложение «{}», оставленное на вашу проверку.", *title),
      .side_effects = {}};
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::wiki_mcp::handlers
